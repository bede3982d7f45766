// The curves of a study: the pooled fit and each group's own NPMLE.
#include <string>
#include <vector>

#include "output/output.h"
#include "study/study.h"

namespace icsaddle {

AnalysisStatus group_curves(const Study& study, Engine engine, const AnalysisResult& result,
                            std::vector<Curve>* curves, std::string* message) {
    curves->push_back(Curve{POOLED_CURVE_NAME, result.fit});
    const TableSample& table = study.table;
    for (int g = 0; g < 2; ++g) {
        Curve curve;
        curve.name = table.labels[g];
        const int flag = g == table.first_group ? 1 : 0;
        std::string why;
        const AnalysisStatus status = fit_npmle(table.sample, flag, engine, &curve.fit, &why);
        if (status != AnalysisStatus::OK) {
            const std::string place =
                study.file.empty() ? "" : escape_for_diagnostic(study.file) + ": ";
            *message = place + "group " + quote_token(curve.name) + ": " + why;
            return status;
        }
        curves->push_back(curve);
    }
    return AnalysisStatus::OK;
}

}  // namespace icsaddle
