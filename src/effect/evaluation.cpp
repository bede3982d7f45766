// The refits of the inversion: every method's standardised statistic and reported p-value at a
// set of ratios, several refits at a time on standard threads.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/run_control.h"
#include "effect/steps.h"
#include "numeric/numeric.h"

namespace icsaddle {

namespace {

std::string theta_text(double theta) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", theta);
    return text;
}

struct Refit {
    AnalysisStatus status = AnalysisStatus::OK;
    std::string message;
    RatioPoint point;
};

Refit refit_at(const Sample& sample, const AnalysisOptions& options, bool candidate, double theta) {
    Refit refit;
    Sample divided;
    if (!divided_sample(sample, theta, &divided)) {
        refit.status = AnalysisStatus::NUMERIC_FAULT;
        refit.message = "the first group's times divided by " + theta_text(theta) +
                        " pass the range of a double";
        return refit;
    }
    AnalysisResult result;
    refit.status = analyse(divided, options, &result);
    if (refit.status == AnalysisStatus::OUT_OF_MEMORY) throw std::bad_alloc();
    if (refit.status != AnalysisStatus::OK) {
        refit.message = "the refit with the first group's times divided by " + theta_text(theta) +
                        " failed: " + result.message;
        return refit;
    }
    refit.point = ratio_point(result.methods, candidate);
    return refit;
}

}  // namespace

double reported_two_sided(const MethodRecord& record) {
    return record.at_bound ? record.mid_p_two_sided : record.skovgaard_two_sided;
}

RatioPoint ratio_point(const std::vector<MethodRecord>& records, bool candidate) {
    RatioPoint point;
    point.candidate = candidate;
    for (const MethodRecord& record : records) {
        const double sd = std::sqrt(record.state.variance);
        const double difference = record.state.statistic - record.mean;
        point.z.push_back(sd > 0.0 ? difference / sd : 0.0);
        // S above E: the first group has the earlier events, the second the later ones.
        point.sign.push_back(record.later_group == LaterGroup::SECOND  ? 1
                             : record.later_group == LaterGroup::FIRST ? -1
                                                                       : 0);
        point.p.push_back(reported_two_sided(record));
    }
    return point;
}

AnalysisStatus evaluate_ratios(const Sample& sample, const AnalysisOptions& options,
                               const RatioCandidates& candidates, const std::vector<double>& thetas,
                               int workers, RatioPoints* points, std::string* message) {
    const std::size_t count = thetas.size();
    if (count == 0) return AnalysisStatus::OK;
    const std::size_t threads = std::min<std::size_t>(count, static_cast<std::size_t>(workers));
    // The analysis's methods, weights, engine and design, without permutation values and
    // without the front end's progress record (the inversion reports its own rounds); each
    // refit's share of the threads, for which the fit and the methods give the same doubles.
    AnalysisOptions refit_options = options;
    refit_options.permutation = PermutationMode::NONE;
    refit_options.control = nullptr;
    refit_options.threads =
        std::max(1, threads_to_use(options.threads) / static_cast<int>(threads));

    std::vector<Refit> refits(count);
    run_on_threads(count, threads, [&](std::size_t i) {
        if (stop_requested(options.control)) {
            refits[i].status = AnalysisStatus::STOPPED;
            refits[i].message = ANALYSIS_STOPPED_MESSAGE;
            return;
        }
        refits[i] = refit_at(sample, refit_options, is_candidate(candidates, thetas[i]), thetas[i]);
    });
    for (std::size_t i = 0; i < count; ++i) {
        if (refits[i].status != AnalysisStatus::OK) {
            *message = refits[i].message;
            return refits[i].status;
        }
        points->emplace(thetas[i], std::move(refits[i].point));
    }
    return AnalysisStatus::OK;
}

}  // namespace icsaddle
