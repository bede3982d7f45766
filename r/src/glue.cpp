// The R entry points of the package: the analysis library's analyse() and fit_npmle(), called
// through .Call. The R functions have checked and converted every argument (doubles of equal
// length, group flags 0/1, codes in range) before they get here.
//
// Nothing here exits or aborts, and nothing prints but the progress line on R's console. The
// library reports its faults as statuses; anything it
// or the standard library throws (out of memory above all) is caught while only C++ objects
// exist, and comes back as a status too. The R objects are built afterwards, under Rcpp's
// guard, so that an allocation failure of R becomes an R error and never a jump over a C++
// destructor. Each call returns a list whose "status" is "OK" or the name of the fault, with
// the library's text in "message"; the R side turns a fault into an R error condition.
//
// Interrupts: the library runs on a thread of its own while R's thread looks, every
// INTERRUPT_POLL_MILLISECONDS, whether the user pressed Ctrl-C (R_CheckUserInterrupt inside
// R_ToplevelExec, so that R's jump ends there and never crosses a C++ frame), and on request
// shows the progress line on R's console. An interrupt sets the RunControl's stop request; the
// library's threads end within a few milliseconds of work, everything it holds is freed as the
// C++ frames return, and the call returns the status "INTERRUPTED", which the R side turns back
// into R's interrupt.
#include <R_ext/Print.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>
#include <Rcpp.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "effect/effect.h"
#include "progress/progress.h"

namespace {

using icsaddle::Alternative;
using icsaddle::AnalysisOptions;
using icsaddle::AnalysisResult;
using icsaddle::AnalysisStatus;
using icsaddle::Engine;
using icsaddle::engine_name;
using icsaddle::FitRecord;
using icsaddle::MethodRecord;
using icsaddle::MethodState;
using icsaddle::PermutationMode;
using icsaddle::RunControl;
using icsaddle::Sample;

// The outcome of a library call as the R side sees it: the status name and its message.
struct CallOutcome {
    std::string status = "OK";
    std::string message;
};

const char* status_name(AnalysisStatus status) {
    switch (status) {
        case AnalysisStatus::OK:
            return "OK";
        case AnalysisStatus::INVALID_SAMPLE:
            return "INVALID_SAMPLE";
        case AnalysisStatus::NO_SUPPORT:
            return "NO_SUPPORT";
        case AnalysisStatus::NUMERIC_FAULT:
            return "NUMERIC_FAULT";
        case AnalysisStatus::OUT_OF_MEMORY:
            return "OUT_OF_MEMORY";
        case AnalysisStatus::PERMUTATION_REFUSED:
            return "PERMUTATION_REFUSED";
        case AnalysisStatus::STOPPED:
            return "INTERRUPTED";
    }
    return "UNKNOWN";
}

const char* ending_name(icsaddle::BlockEnding ending) {
    switch (ending) {
        case icsaddle::BlockEnding::LOWER_BOUND:
            return "lower_bound";
        case icsaddle::BlockEnding::UPPER_BOUND:
            return "upper_bound";
        case icsaddle::BlockEnding::T_HAT_ZERO:
            return "t_hat_zero";
        case icsaddle::BlockEnding::SADDLEPOINT:
            return "saddlepoint";
    }
    return "unknown";
}

// The R side passes the engine as 0 auto, 1 classic, 2 fast.
Engine engine_from_code(int code) {
    if (code == 1) return Engine::CLASSIC;
    if (code == 2) return Engine::FAST;
    return Engine::AUTO;
}

// The R side passes the alternative as 0 two-sided, 1 less, 2 greater.
Alternative alternative_from_code(int code) {
    if (code == 1) return Alternative::LESS;
    if (code == 2) return Alternative::GREATER;
    return Alternative::TWO_SIDED;
}

// The R side passes the saddlepoint form as 0 continuous, 1 lattice.
icsaddle::Saddlepoint saddlepoint_from_code(int code) {
    return code == 1 ? icsaddle::Saddlepoint::LATTICE : icsaddle::Saddlepoint::CONTINUOUS;
}

// The R side passes the time-ratio request as 0 auto (estimate = NA), 1 always (TRUE), 2 never
// (FALSE).
icsaddle::TimeRatioRequest request_from_code(int code) {
    if (code == 1) return icsaddle::TimeRatioRequest::ALWAYS;
    if (code == 2) return icsaddle::TimeRatioRequest::NEVER;
    return icsaddle::TimeRatioRequest::AUTO;
}

// The R side passes the permutation mode as 0 none, 1 exact, 2 Monte Carlo, 3 auto.
PermutationMode permutation_from_code(int code) {
    if (code == 1) return PermutationMode::EXACT;
    if (code == 2) return PermutationMode::MONTE_CARLO;
    if (code == 3) return PermutationMode::AUTO;
    return PermutationMode::NONE;
}

// The sample as R holds it: the vectors are checked (and if need be converted) by Rcpp when
// they are made, so that reading them afterwards calls no R routine.
struct RSample {
    Rcpp::NumericVector left;
    Rcpp::NumericVector right;
    Rcpp::IntegerVector first;
};

// Copies the R vectors into a library sample: plain C++ copies, run inside guarded() so that a
// failed allocation is a status like the library's.
void copy_sample(const RSample& r, Sample* sample) {
    sample->left.assign(r.left.begin(), r.left.end());
    sample->right.assign(r.right.begin(), r.right.end());
    sample->first.resize(static_cast<std::size_t>(r.first.size()));
    for (R_xlen_t i = 0; i < r.first.size(); ++i) {
        sample->first[static_cast<std::size_t>(i)] = r.first[i] == 1 ? 1 : 0;
    }
}

// Runs `compute` (which calls the library) and catches everything it throws, so that no
// exception of the library's world crosses into R.
template <typename Compute>
CallOutcome guarded(Compute compute) {
    CallOutcome outcome;
    try {
        compute(&outcome);
    } catch (const std::bad_alloc&) {
        outcome.status = "OUT_OF_MEMORY";
        outcome.message = "not enough memory for the analysis";
    } catch (const std::exception& e) {
        outcome.status = "INTERNAL_FAULT";
        outcome.message = std::string("the analysis failed: ") + e.what();
    } catch (...) {
        outcome.status = "INTERNAL_FAULT";
        outcome.message = "the analysis failed with an unknown fault";
    }
    return outcome;
}

// How often R's thread looks for an interrupt while the library computes: a few milliseconds,
// so that Ctrl-C is answered at once, and rarely enough to cost nothing.
constexpr int INTERRUPT_POLL_MILLISECONDS = 20;

// Inside R_ToplevelExec: R's own check, which jumps to the top level on an interrupt.
void check_interrupt(void*) {
    R_CheckUserInterrupt();
}

// Whether the user has interrupted: R_ToplevelExec returns FALSE when the check jumped.
bool interrupted() {
    return R_ToplevelExec(check_interrupt, nullptr) == FALSE;
}

// The progress line on R's console, rewritten in place after PROGRESS_DELAY_SECONDS.
struct ConsoleProgress {
    bool wanted = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point stage_start = start;
    int stage = -1;
    std::string last;
    std::size_t width = 0;
};

double seconds_since(std::chrono::steady_clock::time_point then) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - then).count();
}

void show_progress(const RunControl& control, ConsoleProgress* p) {
    const int stage = control.stage.load();
    if (stage != p->stage) {
        p->stage = stage;
        p->stage_start = std::chrono::steady_clock::now();
    }
    if (!p->wanted || seconds_since(p->start) < icsaddle::PROGRESS_DELAY_SECONDS) return;
    const std::string text =
        "icsaddle: " + icsaddle::progress_text(static_cast<icsaddle::RunStage>(stage), control.done,
                                               control.total, seconds_since(p->stage_start));
    if (text == p->last) return;
    const std::size_t cover = p->last.size() > text.size() ? p->last.size() - text.size() : 0;
    REprintf("\r%s%s", text.c_str(), std::string(cover, ' ').c_str());
    R_FlushConsole();
    p->last = text;
    p->width = std::max(p->width, text.size());
}

void erase_progress(const ConsoleProgress& p) {
    if (p.width == 0) return;
    REprintf("\r%s\r", std::string(p.width, ' ').c_str());
    R_FlushConsole();
}

// Runs `compute(control, outcome)` (a guarded library call) on a thread of its own while this
// thread, R's, watches for an interrupt and shows the progress. Returns when the computation has
// returned: on an interrupt, after the stop request has ended it, with the status INTERRUPTED.
// SIGINT is blocked on the computing threads, so that R's handler runs on R's thread.
template <typename Compute>
CallOutcome interruptible(bool progress, Compute compute) {
    RunControl control;
    CallOutcome outcome;
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;
    auto body = [&] {
        outcome = guarded([&](CallOutcome* out) { compute(&control, out); });
        const std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        ended_signal.notify_one();
    };
    sigset_t interrupt_set;
    sigset_t saved_mask;
    sigemptyset(&interrupt_set);
    sigaddset(&interrupt_set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt_set, &saved_mask);
    std::thread worker;
    bool started = true;
    try {
        worker = std::thread(body);
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    if (!started) {
        // No thread to spare: the computation runs here, without a look at interrupts.
        body();
        return outcome;
    }
    ConsoleProgress shown;
    shown.wanted = progress;
    bool stop_asked = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (ended_signal.wait_for(lock, std::chrono::milliseconds(INTERRUPT_POLL_MILLISECONDS),
                                      [&] { return ended; })) {
                break;
            }
        }
        if (!stop_asked && interrupted()) {
            control.stop = true;
            stop_asked = true;
        }
        show_progress(control, &shown);
    }
    worker.join();
    erase_progress(shown);
    if (stop_asked) {
        outcome.status = "INTERRUPTED";
        outcome.message = "interrupted";
    }
    return outcome;
}

Rcpp::List fit_to_r(const FitRecord& fit) {
    // Where the fit's survival crosses one half (the library's rule): reached, low, high.
    const icsaddle::SurvivalMedian median = icsaddle::survival_median(fit);
    Rcpp::NumericVector median_ends = Rcpp::NumericVector::create(median.low, median.high);
    return Rcpp::List::create(Rcpp::Named("support_left") = Rcpp::wrap(fit.support_left),
                              Rcpp::Named("support_right") = Rcpp::wrap(fit.support_right),
                              Rcpp::Named("mass") = Rcpp::wrap(fit.mass),
                              Rcpp::Named("em_phase_iterations") = fit.em_phase_iterations,
                              Rcpp::Named("icm_phase_iterations") = fit.icm_phase_iterations,
                              Rcpp::Named("first_phase_converged") = fit.first_phase_converged,
                              Rcpp::Named("converged") = fit.converged,
                              Rcpp::Named("stopped_at_cap") = fit.stopped_at_cap,
                              Rcpp::Named("log_likelihood") = fit.log_likelihood,
                              Rcpp::Named("engine") = engine_name(fit.engine),
                              Rcpp::Named("median_reached") = median.reached,
                              Rcpp::Named("median") = median_ends);
}

// The subjects of each group by the kind of their interval, first group then second.
Rcpp::List counts_to_r(const Sample& sample) {
    Rcpp::List groups;
    for (int which : {1, 0}) {
        const icsaddle::CensoringCounts c = icsaddle::censoring_counts(sample, which);
        groups.push_back(Rcpp::NumericVector::create(
            Rcpp::Named("n") = static_cast<double>(c.n),
            Rcpp::Named("exact") = static_cast<double>(c.exact),
            Rcpp::Named("left_censored") = static_cast<double>(c.left_censored),
            Rcpp::Named("interval_censored") = static_cast<double>(c.interval_censored),
            Rcpp::Named("right_censored") = static_cast<double>(c.right_censored)));
    }
    groups.names() = Rcpp::CharacterVector::create("first", "second");
    return groups;
}

// "first", "second" or "" (no direction): the group whose events tend to come later.
const char* later_name(icsaddle::LaterGroup later) {
    switch (later) {
        case icsaddle::LaterGroup::FIRST:
            return "first";
        case icsaddle::LaterGroup::SECOND:
            return "second";
        case icsaddle::LaterGroup::NONE:
            break;
    }
    return "";
}

// The method records column by column, and the scores as an n x methods matrix.
Rcpp::List methods_to_r(const std::vector<MethodRecord>& methods, int n) {
    const R_xlen_t count = static_cast<R_xlen_t>(methods.size());
    Rcpp::IntegerVector k(count);
    Rcpp::CharacterVector code(count);
    Rcpp::CharacterVector ending(count);
    Rcpp::CharacterVector name(count);
    Rcpp::CharacterVector later_group(count);
    Rcpp::LogicalVector upper_tail(count);
    Rcpp::LogicalVector on_bound(count);
    Rcpp::LogicalVector at_bound(count);
    Rcpp::LogicalVector at_lower_bound(count);
    Rcpp::CharacterVector p_source(count);
    Rcpp::CharacterVector p_note(count);
    Rcpp::LogicalVector has_permutation(count);
    Rcpp::LogicalVector permutation_exact(count);
    Rcpp::NumericVector permutation_draws(count);
    // The time ratio (effect/effect.h): NaN where the data do not determine a value.
    Rcpp::NumericVector time_ratio(count);
    Rcpp::NumericVector time_ratio_ci_low(count);
    Rcpp::NumericVector time_ratio_ci_high(count);
    Rcpp::NumericVector time_ratio_level(count);
    Rcpp::LogicalVector time_ratio_estimated(count);
    Rcpp::CharacterVector time_ratio_note(count);
    Rcpp::CharacterVector permutation_method(count);
    Rcpp::NumericMatrix scores(n, static_cast<int>(count));
    // Every double field of the record, in one table of name and member: a member of the
    // method's state or one of the record itself.
    struct DoubleField {
        const char* name;
        double MethodState::*of_state;
        double MethodRecord::*of_record;
    };
    const DoubleField fields[] = {
        {"statistic", &MethodState::statistic, nullptr},
        {"mean", nullptr, &MethodRecord::mean},
        {"variance", &MethodState::variance, nullptr},
        {"z", &MethodState::scaled_statistic, nullptr},
        {"lower_bound", &MethodState::lower_bound, nullptr},
        {"upper_bound", &MethodState::upper_bound, nullptr},
        {"bound_assignments", nullptr, &MethodRecord::bound_assignments},
        {"total_assignments", nullptr, &MethodRecord::total_assignments},
        {"mid_p_one_sided", nullptr, &MethodRecord::mid_p_one_sided},
        {"mid_p_two_sided", nullptr, &MethodRecord::mid_p_two_sided},
        {"p_value", nullptr, &MethodRecord::p_value},
        {"p_less", nullptr, &MethodRecord::p_less},
        {"p_greater", nullptr, &MethodRecord::p_greater},
        {"lattice_span", nullptr, &MethodRecord::lattice_span},
        {"log10_p_value", nullptr, &MethodRecord::log10_p_value},
        {"record_skovgaard", &MethodState::skovgaard_p, nullptr},
        {"record_normal", &MethodState::normal_p, nullptr},
        {"skovgaard_one_sided", nullptr, &MethodRecord::skovgaard_one_sided},
        {"skovgaard_two_sided", nullptr, &MethodRecord::skovgaard_two_sided},
        {"normal_one_sided", nullptr, &MethodRecord::normal_one_sided},
        {"normal_two_sided", nullptr, &MethodRecord::normal_two_sided},
        {"log10_skovgaard_one_sided", nullptr, &MethodRecord::log10_skovgaard_one_sided},
        {"log10_skovgaard_two_sided", nullptr, &MethodRecord::log10_skovgaard_two_sided},
        {"log10_normal_one_sided", nullptr, &MethodRecord::log10_normal_one_sided},
        {"log10_normal_two_sided", nullptr, &MethodRecord::log10_normal_two_sided},
        {"log10_mid_p_one_sided", nullptr, &MethodRecord::log10_mid_p_one_sided},
        {"log10_mid_p_two_sided", nullptr, &MethodRecord::log10_mid_p_two_sided},
        {"sum_tolerance", nullptr, &MethodRecord::sum_tolerance},
        {"s_hat", &MethodState::s_hat, nullptr},
        {"t_hat", &MethodState::t_hat, nullptr},
        {"permutation_p_one_sided", nullptr, &MethodRecord::permutation_p_one_sided},
        {"permutation_p_two_sided", nullptr, &MethodRecord::permutation_p_two_sided},
        {"permutation_mid_p_one_sided", nullptr, &MethodRecord::permutation_mid_p_one_sided},
        {"permutation_mid_p_two_sided", nullptr, &MethodRecord::permutation_mid_p_two_sided},
        {"permutation_ci_low", nullptr, &MethodRecord::permutation_ci_low},
        {"permutation_ci_high", nullptr, &MethodRecord::permutation_ci_high},
        {"permutation_two_sided_low", nullptr, &MethodRecord::permutation_two_sided_low},
        {"permutation_two_sided_high", nullptr, &MethodRecord::permutation_two_sided_high},
    };
    constexpr int field_count = sizeof(fields) / sizeof(fields[0]);
    std::vector<Rcpp::NumericVector> columns;
    for (int f = 0; f < field_count; ++f) columns.emplace_back(count);
    for (R_xlen_t m = 0; m < count; ++m) {
        const MethodRecord& record = methods[static_cast<std::size_t>(m)];
        k[m] = record.state.k;
        code[m] = record.state.code;
        ending[m] = ending_name(record.ending);
        name[m] = icsaddle::score_method_name(record.state.k);
        later_group[m] = later_name(record.later_group);
        upper_tail[m] = record.upper_tail;
        on_bound[m] = record.on_bound;
        at_bound[m] = record.at_bound;
        at_lower_bound[m] = record.at_lower_bound;
        p_source[m] = icsaddle::p_source_name(record.p_source);
        p_note[m] = record.p_note;
        has_permutation[m] = record.has_permutation;
        permutation_exact[m] = record.permutation_exact;
        permutation_draws[m] = static_cast<double>(record.permutation_draws);
        time_ratio[m] = record.time_ratio.estimate;
        time_ratio_ci_low[m] = record.time_ratio.ci_low;
        time_ratio_ci_high[m] = record.time_ratio.ci_high;
        time_ratio_level[m] = record.time_ratio.level;
        time_ratio_estimated[m] = record.time_ratio.estimated;
        time_ratio_note[m] = record.time_ratio.note;
        permutation_method[m] = icsaddle::permutation_engine_name(record.permutation_engine);
        for (int f = 0; f < field_count; ++f) {
            const DoubleField& field = fields[f];
            columns[f][m] =
                field.of_state ? record.state.*(field.of_state) : record.*(field.of_record);
        }
        const std::size_t subjects = record.state.scores.size();
        for (int i = 0; i < n && static_cast<std::size_t>(i) < subjects; ++i) {
            scores(i, static_cast<int>(m)) = record.state.scores[static_cast<std::size_t>(i)];
        }
    }
    Rcpp::List out = Rcpp::List::create(
        Rcpp::Named("k") = k, Rcpp::Named("code") = code, Rcpp::Named("ending") = ending,
        Rcpp::Named("name") = name, Rcpp::Named("later_group") = later_group,
        Rcpp::Named("upper_tail") = upper_tail, Rcpp::Named("on_bound") = on_bound,
        Rcpp::Named("at_bound") = at_bound, Rcpp::Named("at_lower_bound") = at_lower_bound,
        Rcpp::Named("p_source") = p_source, Rcpp::Named("p_note") = p_note,
        Rcpp::Named("has_permutation") = has_permutation,
        Rcpp::Named("permutation_exact") = permutation_exact,
        Rcpp::Named("permutation_draws") = permutation_draws,
        Rcpp::Named("permutation_method") = permutation_method);
    for (int f = 0; f < field_count; ++f) out[fields[f].name] = columns[f];
    out["time_ratio"] = time_ratio;
    out["time_ratio_ci_low"] = time_ratio_ci_low;
    out["time_ratio_ci_high"] = time_ratio_ci_high;
    out["time_ratio_level"] = time_ratio_level;
    out["time_ratio_estimated"] = time_ratio_estimated;
    out["time_ratio_note"] = time_ratio_note;
    out["scores"] = scores;
    return out;
}

// The k-group parts of the records (when present): the k-sample statistic and the trend of each
// method, column by column.
Rcpp::List k_group_to_r(const std::vector<MethodRecord>& methods) {
    const R_xlen_t count = static_cast<R_xlen_t>(methods.size());
    Rcpp::NumericVector statistic(count), p_chisq(count), log10_p_chisq(count),
        permutation_p(count), df(count);
    Rcpp::NumericVector trend_statistic(count), trend_variance(count), trend_z(count),
        trend_skovgaard_one(count), trend_skovgaard_two(count), trend_normal_one(count),
        trend_normal_two(count), trend_mid_one(count), trend_mid_two(count), trend_perm_one(count),
        trend_perm_two(count), trend_perm_mid_one(count), trend_perm_mid_two(count);
    Rcpp::LogicalVector trend_upper(count), trend_bound(count);
    for (R_xlen_t m = 0; m < count; ++m) {
        const MethodRecord& r = methods[static_cast<std::size_t>(m)];
        statistic[m] = r.k_sample.statistic;
        df[m] = r.k_sample.df;
        p_chisq[m] = r.k_sample.p_chisq;
        log10_p_chisq[m] = r.k_sample.log10_p_chisq;
        permutation_p[m] = r.k_sample.has_permutation ? r.k_sample.permutation_p : NA_REAL;
        const MethodRecord::Trend& t = r.trend;
        trend_statistic[m] = t.statistic;
        trend_variance[m] = t.variance;
        trend_z[m] = t.z;
        trend_upper[m] = t.upper_tail;
        trend_bound[m] = t.on_bound;
        trend_skovgaard_one[m] = t.on_bound ? NA_REAL : t.skovgaard_one_sided;
        trend_skovgaard_two[m] = t.on_bound ? NA_REAL : t.skovgaard_two_sided;
        trend_normal_one[m] = t.on_bound ? NA_REAL : t.normal_one_sided;
        trend_normal_two[m] = t.on_bound ? NA_REAL : t.normal_two_sided;
        trend_mid_one[m] = t.on_bound ? t.mid_p_one_sided : NA_REAL;
        trend_mid_two[m] = t.on_bound ? t.mid_p_two_sided : NA_REAL;
        trend_perm_one[m] = t.has_permutation ? t.permutation_p_one_sided : NA_REAL;
        trend_perm_two[m] = t.has_permutation ? t.permutation_p_two_sided : NA_REAL;
        trend_perm_mid_one[m] = t.has_permutation ? t.permutation_mid_p_one_sided : NA_REAL;
        trend_perm_mid_two[m] = t.has_permutation ? t.permutation_mid_p_two_sided : NA_REAL;
    }
    Rcpp::List k_sample = Rcpp::List::create(
        Rcpp::Named("statistic") = statistic, Rcpp::Named("df") = df,
        Rcpp::Named("p_chisq") = p_chisq, Rcpp::Named("log10_p_chisq") = log10_p_chisq,
        Rcpp::Named("permutation_p") = permutation_p);
    Rcpp::List trend = Rcpp::List::create(
        Rcpp::Named("statistic") = trend_statistic, Rcpp::Named("variance") = trend_variance,
        Rcpp::Named("z") = trend_z, Rcpp::Named("upper_tail") = trend_upper,
        Rcpp::Named("on_bound") = trend_bound,
        Rcpp::Named("skovgaard_one_sided") = trend_skovgaard_one,
        Rcpp::Named("skovgaard_two_sided") = trend_skovgaard_two,
        Rcpp::Named("normal_one_sided") = trend_normal_one,
        Rcpp::Named("normal_two_sided") = trend_normal_two,
        Rcpp::Named("mid_p_one_sided") = trend_mid_one,
        Rcpp::Named("mid_p_two_sided") = trend_mid_two,
        Rcpp::Named("permutation_p_one_sided") = trend_perm_one,
        Rcpp::Named("permutation_p_two_sided") = trend_perm_two,
        Rcpp::Named("permutation_mid_p_one_sided") = trend_perm_mid_one,
        Rcpp::Named("permutation_mid_p_two_sided") = trend_perm_mid_two);
    return Rcpp::List::create(Rcpp::Named("k_sample") = k_sample, Rcpp::Named("trend") = trend);
}

// The pairwise tests: one row per pair and method, groups numbered from 1.
Rcpp::List pairs_to_r(const AnalysisResult& result) {
    std::vector<int> first, second, method;
    std::vector<double> p_value, p_adjusted;
    for (std::size_t m = 0; m < result.methods.size(); ++m) {
        for (const icsaddle::PairResult& pair : result.pairs) {
            first.push_back(pair.first + 1);
            second.push_back(pair.second + 1);
            method.push_back(static_cast<int>(m) + 1);
            p_value.push_back(pair.p_value[m]);
            p_adjusted.push_back(pair.p_adjusted[m]);
        }
    }
    return Rcpp::List::create(
        Rcpp::Named("first") = Rcpp::wrap(first), Rcpp::Named("second") = Rcpp::wrap(second),
        Rcpp::Named("method") = Rcpp::wrap(method), Rcpp::Named("p_value") = Rcpp::wrap(p_value),
        Rcpp::Named("p_adjusted") = Rcpp::wrap(p_adjusted));
}

// The strata of a stratified analysis: sizes, first-group sizes, whether each entered.
Rcpp::List strata_to_r(const AnalysisResult& result) {
    std::vector<int> n, n1;
    std::vector<bool> used;
    Rcpp::List fits(static_cast<R_xlen_t>(result.strata.size()));
    for (std::size_t h = 0; h < result.strata.size(); ++h) {
        const icsaddle::StratumRecord& stratum = result.strata[h];
        n.push_back(stratum.n);
        n1.push_back(stratum.n1);
        used.push_back(stratum.used);
        fits[static_cast<R_xlen_t>(h)] =
            stratum.used ? Rcpp::RObject(fit_to_r(stratum.fit)) : Rcpp::RObject(R_NilValue);
    }
    return Rcpp::List::create(Rcpp::Named("n") = Rcpp::wrap(n), Rcpp::Named("n1") = Rcpp::wrap(n1),
                              Rcpp::Named("used") = Rcpp::wrap(used), Rcpp::Named("fits") = fits);
}

// The design list of the R side into the library's options: list(rho, gamma, stratum, group,
// trend_scores, control), each vector possibly empty; groups and strata numbered from 0.
void design_from_r(SEXP design, AnalysisOptions* options) {
    const Rcpp::List d(design);
    const Rcpp::NumericVector rho(d["rho"]);
    const Rcpp::NumericVector gamma(d["gamma"]);
    for (R_xlen_t j = 0; j < rho.size(); ++j) options->weights.push_back({rho[j], gamma[j]});
    const Rcpp::IntegerVector stratum(d["stratum"]);
    options->design.stratum.assign(stratum.begin(), stratum.end());
    const Rcpp::IntegerVector group(d["group"]);
    options->design.group.assign(group.begin(), group.end());
    const Rcpp::NumericVector trend(d["trend_scores"]);
    options->design.trend_scores.assign(trend.begin(), trend.end());
    options->design.control = Rcpp::as<int>(d["control"]);
}

// R's registration table holds every routine as DL_FUNC; the cast passes through the generic
// function type void (*)(), which the compiler accepts from and to any function pointer.
template <typename Function>
DL_FUNC as_dl_func(Function* function) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

extern "C" {

// .Call("icsaddle_analyse", left, right, first, methods, engine, permutation, samples, seed,
// exact_limit, threads, progress, alternative, saddlepoint, design, estimate, level, long_run):
// left, right
// doubles of length n (original scale, -Inf / Inf as open ends); first integers 0/1 (empty for a
// k-group design); methods integers 1..8; engine, permutation, alternative and saddlepoint codes
// as above; samples, seed and exact_limit whole non-negative doubles below 2^53; threads an
// integer (0: one per processor core); progress a logical (the progress line on the console);
// design a list (rho, gamma: the weights of the FH methods, 8, in methods' order; stratum and
// group: integers from 0, or empty; trend_scores: doubles, or empty; control: an integer, -1
// for none); estimate the time-ratio code as above and level a double strictly between 0 and
// 1; long_run a logical (permutation counts estimated beyond an hour run instead of
// PERMUTATION_REFUSED). The analysis, then each method's time ratio (estimate_time_ratios).
SEXP icsaddle_analyse(SEXP left, SEXP right, SEXP first, SEXP methods, SEXP engine,
                      SEXP permutation, SEXP samples, SEXP seed, SEXP exact_limit, SEXP threads,
                      SEXP progress, SEXP alternative, SEXP saddlepoint, SEXP design, SEXP estimate,
                      SEXP level, SEXP long_run) {
    BEGIN_RCPP
    const RSample r_sample = {Rcpp::NumericVector(left), Rcpp::NumericVector(right),
                              Rcpp::IntegerVector(first)};
    Sample sample;
    AnalysisOptions options;
    Rcpp::IntegerVector method_numbers(methods);
    options.methods.assign(method_numbers.begin(), method_numbers.end());
    options.engine = engine_from_code(Rcpp::as<int>(engine));
    options.permutation = permutation_from_code(Rcpp::as<int>(permutation));
    options.samples = static_cast<std::uint64_t>(Rcpp::as<double>(samples));
    options.seed = static_cast<std::uint64_t>(Rcpp::as<double>(seed));
    options.exact_limit = static_cast<std::uint64_t>(Rcpp::as<double>(exact_limit));
    options.threads = Rcpp::as<int>(threads);
    design_from_r(design, &options);
    const bool show = Rcpp::as<bool>(progress);
    options.alternative = alternative_from_code(Rcpp::as<int>(alternative));
    options.saddlepoint = saddlepoint_from_code(Rcpp::as<int>(saddlepoint));
    icsaddle::TimeRatioOptions ratio;
    ratio.request = request_from_code(Rcpp::as<int>(estimate));
    ratio.level = Rcpp::as<double>(level);
    options.long_run = Rcpp::as<bool>(long_run);
    AnalysisResult result;
    // The sample is copied on R's thread, which alone may touch R's objects.
    CallOutcome outcome = guarded([&](CallOutcome*) { copy_sample(r_sample, &sample); });
    if (outcome.status == "OK") {
        outcome = interruptible(show, [&](RunControl* control, CallOutcome* out) {
            options.control = control;
            AnalysisStatus status = icsaddle::analyse(sample, options, &result);
            out->message = result.message;
            if (status == AnalysisStatus::OK) {
                status =
                    icsaddle::estimate_time_ratios(sample, options, ratio, &result, &out->message);
            }
            out->status = status_name(status);
        });
    }
    const int n = static_cast<int>(sample.left.size());
    if (outcome.status != "OK") {
        return Rcpp::List::create(Rcpp::Named("status") = outcome.status,
                                  Rcpp::Named("message") = outcome.message,
                                  Rcpp::Named("long_run_lifts") = result.long_run_lifts);
    }
    Rcpp::List out =
        Rcpp::List::create(Rcpp::Named("status") = outcome.status,
                           Rcpp::Named("message") = outcome.message, Rcpp::Named("n") = result.n,
                           Rcpp::Named("n1") = result.n1, Rcpp::Named("fit") = fit_to_r(result.fit),
                           Rcpp::Named("methods") = methods_to_r(result.methods, n));
    // A k-group sample has no first flags: its groups' counts are the R side's.
    if (result.groups == 0) out["groups"] = counts_to_r(sample);
    out["group_count"] = result.groups;
    if (result.groups > 0) {
        out["k_group"] = k_group_to_r(result.methods);
        out["pairs"] = pairs_to_r(result);
    }
    if (!result.strata.empty()) out["strata"] = strata_to_r(result);
    return out;
    END_RCPP
}

// .Call("icsaddle_fit_npmle", left, right, first, which, engine, progress): the NPMLE of the
// subjects whose flag equals `which` (0 or 1), or of all when `which` is negative.
SEXP icsaddle_fit_npmle(SEXP left, SEXP right, SEXP first, SEXP which, SEXP engine, SEXP progress) {
    BEGIN_RCPP
    const RSample r_sample = {Rcpp::NumericVector(left), Rcpp::NumericVector(right),
                              Rcpp::IntegerVector(first)};
    Sample sample;
    const int group = Rcpp::as<int>(which);
    const Engine chosen = engine_from_code(Rcpp::as<int>(engine));
    const bool show = Rcpp::as<bool>(progress);
    FitRecord fit;
    CallOutcome outcome = guarded([&](CallOutcome*) { copy_sample(r_sample, &sample); });
    if (outcome.status == "OK") {
        outcome = interruptible(show, [&](RunControl* control, CallOutcome* out) {
            std::string message;
            const AnalysisStatus status =
                icsaddle::fit_npmle(sample, group, chosen, &fit, &message, 0, control);
            out->status = status_name(status);
            out->message = message;
        });
    }
    if (outcome.status != "OK") {
        return Rcpp::List::create(Rcpp::Named("status") = outcome.status,
                                  Rcpp::Named("message") = outcome.message);
    }
    return Rcpp::List::create(Rcpp::Named("status") = outcome.status,
                              Rcpp::Named("message") = outcome.message,
                              Rcpp::Named("fit") = fit_to_r(fit));
    END_RCPP
}

void R_init_icsaddle(DllInfo* dll) {
    static const R_CallMethodDef routines[] = {
        {"icsaddle_analyse", as_dl_func(&icsaddle_analyse), 17},
        {"icsaddle_fit_npmle", as_dl_func(&icsaddle_fit_npmle), 6},
        {nullptr, nullptr, 0},
    };
    R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
