// run_study: the analysis of a study and its groups' own fits, beside it or after it.
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "numeric/numeric.h"
#include "study/study.h"

namespace icsaddle {

namespace {

// Every group's own NPMLE, one after the other, on `threads` threads each (0: one per
// processor); the first fault wins.
struct GroupFits {
    AnalysisStatus status = AnalysisStatus::OK;
    std::string message;
    std::vector<Curve> curves;
};

GroupFits group_fits_of(const Study& study, Engine engine, int threads, RunControl* control) {
    GroupFits fits;
    const int groups = group_count(study.table);
    fits.curves.resize(static_cast<std::size_t>(groups));
    for (int g = 0; g < groups && fits.status == AnalysisStatus::OK; ++g) {
        fits.status =
            group_curve(study, engine, g, threads, &fits.curves[g], &fits.message, control);
    }
    return fits;
}

}  // namespace

AnalysisStatus run_study(const Study& study, const AnalysisOptions& options, StudyRun* run,
                         const TimeRatioOptions& ratio, bool group_fits) {
    AnalysisOptions analysis = options;
    // The study's strata, when it has a strata column.
    analysis.design.stratum = study.table.stratum_index;
    const int n = static_cast<int>(study.table.sample.left.size());
    // In a sample of some thousands of subjects the two fits run beside the pooled analysis on
    // half of the processors, which the large-sample engine cannot keep busy; from
    // GROUP_FITS_BESIDE_MAX_SUBJECTS on, where their storage would add to the analysis's, they
    // run after it on every processor, in the storage the methods' scores leave.
    const int processors = threads_to_use(options.threads);
    const bool beside = group_fits && n >= CONCURRENT_GROUP_FITS_MIN_SUBJECTS &&
                        n < GROUP_FITS_BESIDE_MAX_SUBJECTS && processors > 1;
    GroupFits fits;
    std::exception_ptr fits_fault;
    std::thread fitter;
    if (beside) {
        const int group_threads = processors / 2;
        try {
            // group_threads by value: the thread may start after this block has ended.
            fitter = std::thread([&, group_threads]() {
                try {
                    // A few thousand subjects: milliseconds, which report nothing and are
                    // waited for.
                    fits = group_fits_of(study, options.engine, group_threads, nullptr);
                } catch (...) {
                    fits_fault = std::current_exception();
                }
            });
            analysis.threads = processors - group_threads;
        } catch (const std::system_error&) {
            // No thread to spare: the fits run after the analysis.
        }
    }
    AnalysisResult& result = run->result;
    AnalysisStatus status = AnalysisStatus::OK;
    try {
        status = analyse(study.table.sample, analysis, &result);
    } catch (...) {
        if (fitter.joinable()) fitter.join();
        throw;
    }
    const bool fitted = fitter.joinable();
    if (fitted) fitter.join();
    if (fits_fault) std::rethrow_exception(fits_fault);
    if (status != AnalysisStatus::OK) return status;
    if (group_fits && !fitted) {
        // The methods' scores are no longer needed: their storage goes to the fits.
        for (MethodRecord& m : result.methods) std::vector<double>().swap(m.state.scores);
        fits = group_fits_of(study, options.engine, options.threads, options.control);
    }
    if (fits.status != AnalysisStatus::OK) {
        run->fit_message = fits.message;
        return fits.status;
    }
    // Without the group fits the curves hold the pooled fit alone.
    run->curves = {Curve{POOLED_CURVE_NAME, result.fit}};
    for (Curve& curve : fits.curves) run->curves.push_back(std::move(curve));
    // The refits of the time ratios take every processor, the strata and weights of the
    // analysis.
    AnalysisOptions refits = analysis;
    refits.threads = options.threads;
    return estimate_time_ratios(study.table.sample, refits, ratio, &result, &result.message);
}

}  // namespace icsaddle
