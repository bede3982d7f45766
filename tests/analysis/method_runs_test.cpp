// The score methods several at a time: the same records, double for double and in the same
// order, as one after another; and the first failed method in method order ends the run.
#include "analysis/method_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "reference/sample_generators.h"

namespace icsaddle {
namespace {

// Checks that running the score methods on several threads changes nothing the caller can see. Two
// bitwise comparisons of doubles carry a field-by-field comparison of records, which the first
// test applies to the results of analyse and of run_methods at different thread counts. The next
// two tests replace the real methods by small jobs that fail or throw for chosen method numbers,
// so that which records survive can be told from their k alone. The last test checks the rule that
// picks the number of threads. Bits are compared rather than values so that 0.0 and -0.0 differ
// and a NaN equals its own copy.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The sizes are compared first, so that memcmp stays inside both arrays. Two empty vectors count
// as equal without calling memcmp, since data() of an empty vector may be null and memcmp requires
// valid pointers even for zero bytes.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Every field of two records, doubles bit for bit.
void expect_same_record(const MethodRecord& a, const MethodRecord& b) {
    // The method's code goes into each failure message, as the checks below name a field only by
    // its index.
    SCOPED_TRACE(a.state.code);
    const MethodState& s = a.state;
    const MethodState& t = b.state;
    EXPECT_EQ(s.k, t.k);
    EXPECT_EQ(s.code, t.code);
    EXPECT_TRUE(same_bits(s.scores, t.scores));
    // This list and state_b must name the same fields in the same order, for the loop pairs them
    // by position. The index in a failure message counts from 0 in this order: "state field 2" is
    // scaled_statistic.
    const double state_a[] = {
        s.statistic, s.variance, s.scaled_statistic, s.s_null,  s.lower_bound, s.upper_bound,
        s.s_hat,     s.t_hat,    s.skovgaard_p,      s.normal_p};
    const double state_b[] = {
        t.statistic, t.variance, t.scaled_statistic, t.s_null,  t.lower_bound, t.upper_bound,
        t.s_hat,     t.t_hat,    t.skovgaard_p,      t.normal_p};
    for (std::size_t f = 0; f < sizeof state_a / sizeof state_a[0]; ++f) {
        EXPECT_TRUE(same_bits(state_a[f], state_b[f])) << "state field " << f;
    }
    // Paired by position with record_b, as above: "record field 3" is record_mid_p.value_double
    // and "record field 20" is permutation_ci_low. A new double in the record has to be added to
    // both lists, or a difference in it goes unnoticed.
    const double record_a[] = {a.mean,
                               a.bound_assignments,
                               a.total_assignments,
                               a.record_mid_p.value_double,
                               a.mid_p_one_sided,
                               a.mid_p_two_sided,
                               a.skovgaard_one_sided,
                               a.normal_one_sided,
                               a.skovgaard_two_sided,
                               a.normal_two_sided,
                               a.log10_skovgaard_one_sided,
                               a.log10_skovgaard_two_sided,
                               a.log10_normal_one_sided,
                               a.log10_normal_two_sided,
                               a.log10_mid_p_one_sided,
                               a.log10_mid_p_two_sided,
                               a.permutation_p_one_sided,
                               a.permutation_p_two_sided,
                               a.permutation_mid_p_one_sided,
                               a.permutation_mid_p_two_sided,
                               a.permutation_ci_low,
                               a.permutation_ci_high};
    const double record_b[] = {b.mean,
                               b.bound_assignments,
                               b.total_assignments,
                               b.record_mid_p.value_double,
                               b.mid_p_one_sided,
                               b.mid_p_two_sided,
                               b.skovgaard_one_sided,
                               b.normal_one_sided,
                               b.skovgaard_two_sided,
                               b.normal_two_sided,
                               b.log10_skovgaard_one_sided,
                               b.log10_skovgaard_two_sided,
                               b.log10_normal_one_sided,
                               b.log10_normal_two_sided,
                               b.log10_mid_p_one_sided,
                               b.log10_mid_p_two_sided,
                               b.permutation_p_one_sided,
                               b.permutation_p_two_sided,
                               b.permutation_mid_p_one_sided,
                               b.permutation_mid_p_two_sided,
                               b.permutation_ci_low,
                               b.permutation_ci_high};
    for (std::size_t f = 0; f < sizeof record_a / sizeof record_a[0]; ++f) {
        EXPECT_TRUE(same_bits(record_a[f], record_b[f])) << "record field " << f;
    }
    EXPECT_EQ(a.ending, b.ending);
    EXPECT_EQ(a.sort_status, b.sort_status);
    EXPECT_EQ(a.upper_tail, b.upper_tail);
    EXPECT_EQ(a.on_bound, b.on_bound);
    EXPECT_EQ(a.record_mid_p.status, b.record_mid_p.status);
    EXPECT_EQ(a.record_mid_p.failing_argument, b.record_mid_p.failing_argument);
    EXPECT_EQ(a.record_mid_p.is_single, b.record_mid_p.is_single);
    // The float is compared by its own bytes, because same_bits would first convert it to double.
    EXPECT_EQ(
        0, std::memcmp(&a.record_mid_p.value_single, &b.record_mid_p.value_single, sizeof(float)));
    EXPECT_EQ(a.has_permutation, b.has_permutation);
    EXPECT_EQ(a.permutation_exact, b.permutation_exact);
    EXPECT_EQ(a.permutation_draws, b.permutation_draws);
}

void expect_same_records(const std::vector<MethodRecord>& a, const std::vector<MethodRecord>& b) {
    // A fatal check: it leaves this helper when the sizes differ, so the loop cannot index past
    // the end of b. The calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t m = 0; m < a.size(); ++m) expect_same_record(a[m], b[m]);
}

// n subjects, the first half's intervals all before the second half's: every method's statistic
// lies on an end of its support.
Sample separated_groups(int n) {
    Sample sample;
    for (int i = 0; i < n; ++i) {
        const bool first = i < n / 2;
        // The step of 0.001 makes the left ends within a group distinct, while the width 0.5 lets
        // neighbours overlap. Both groups drift by the same step, so the gap between them does not
        // shrink as n grows: for n = 10 the first group ends at 1.004 + 0.5 = 1.504 and the second
        // begins at 100.005.
        sample.left.push_back(first ? 1.0 + 0.001 * i : 100.0 + 0.001 * i);
        sample.right.push_back(sample.left.back() + 0.5);
        sample.first.push_back(first ? 1 : 0);
    }
    return sample;
}

// The analysis on 1, 2 and all processors, and the methods by run_methods on seven threads on
// the same inputs: the same records as one thread, on samples below, at and above
// CONCURRENT_METHODS_MIN_SUBJECTS, in the default order and in an order of the caller's.
TEST(ConcurrentMethods, SameRecordsAsOneAfterAnother) {
    struct Case {
        const char* what;
        Sample sample;
        std::vector<int> methods;
    };
    const int at = CONCURRENT_METHODS_MIN_SUBJECTS;
    const auto generated = [](SampleKind kind, int n) {
        return classic_sample(generate_sample(kind, n, n / 2 - 7, 4242 + n));
    };
    const std::vector<Case> cases = {
        {"inspection times below", generated(SampleKind::INSPECTION_TIMES, at - 1), {}},
        {"inspection times at", generated(SampleKind::INSPECTION_TIMES, at), {}},
        {"current status above", generated(SampleKind::CURRENT_STATUS, 2 * at), {}},
        {"exact times above, methods 7 3 1",
         generated(SampleKind::EXACT_TIMES, at + 500),
         {7, 3, 1}},
        {"visit months above", generated(SampleKind::VISIT_MONTHS, 3 * at), {2, 4, 6, 5}},
        {"separated groups, every method on a bound", separated_groups(at + 2), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalysisOptions options;
        options.methods = c.methods;
        options.threads = 1;
        AnalysisResult one;
        ASSERT_EQ(AnalysisStatus::OK, analyse(c.sample, options, &one)) << one.message;
        ASSERT_EQ(c.methods.empty() ? SCORE_METHOD_COUNT : static_cast<int>(c.methods.size()),
                  static_cast<int>(one.methods.size()));
        if (c.sample.left.size() == static_cast<std::size_t>(at + 2)) {
            for (const MethodRecord& record : one.methods) EXPECT_TRUE(record.on_bound);
        }
        for (int threads : {2, 0}) {
            SCOPED_TRACE(threads);
            options.threads = threads;
            AnalysisResult several;
            ASSERT_EQ(AnalysisStatus::OK, analyse(c.sample, options, &several)) << several.message;
            expect_same_records(one.methods, several.methods);
            EXPECT_TRUE(same_bits(one.fit.mass, several.fit.mass));
        }

        // Seven at a time, past MAX_CONCURRENT_METHODS, on the fit analyse used.
        IntervalSample transformed;
        transform_endpoints(c.sample, &transformed);
        const int n = transformed.n;
        NpmleFit fit;
        fit.cdf.assign(2 * static_cast<std::size_t>(n), 0.0);
        fit.survival.assign(2 * static_cast<std::size_t>(n), 0.0);
        fit.logrank_score.assign(static_cast<std::size_t>(n), 0.0);
        EmicmReport report;
        ASSERT_EQ(EmicmStatus::OK, emicm_fast(n, transformed.left.data(), transformed.right.data(),
                                              1, &fit, &report, nullptr));
        const RunConstants constants = run_constants(n, transformed.n1);
        std::vector<int> methods = c.methods;
        if (methods.empty()) {
            for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) methods.push_back(k);
        }
        const MethodJob job = [&](int k, MethodWorkspace* work) {
            return method_record(transformed, fit, constants, MethodChoice{k, {}}, work);
        };
        std::vector<MethodRecord> in_order;
        run_methods(methods, 1, job, &in_order);
        std::vector<MethodRecord> seven;
        run_methods(methods, SCORE_METHOD_COUNT, job, &seven);
        expect_same_records(in_order, seven);
        if (n > AUTO_CLASSIC_LIMIT) expect_same_records(one.methods, in_order);
    }
}

// A sample large enough for the steps that cut their subjects over threads from some 65,536 a
// thread on (the endpoints' logarithms, the original-scale map of the support endpoints) and for
// the methods' counts on threads of their own (MANY_SUBJECTS): on 1 and 8 threads the fit on the
// original scale, the log-likelihood and every record are the same doubles. Continuous
// inspection times, whose endpoints are nearly all distinct, so that each support endpoint's
// original value comes from one subject.
TEST(ConcurrentMethods, ALargeSampleIsTheSameOnAnyNumberOfThreads) {
    const int n = 2 * 65536 + 1000;
    ASSERT_GE(n, MANY_SUBJECTS);
    const Sample sample =
        classic_sample(generate_sample(SampleKind::INSPECTION_TIMES, n, n / 2, 77));
    AnalysisOptions options;
    options.threads = 1;
    AnalysisResult one;
    ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &one)) << one.message;
    options.threads = 8;
    AnalysisResult eight;
    ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &eight)) << eight.message;
    EXPECT_TRUE(same_bits(one.fit.support_left, eight.fit.support_left));
    EXPECT_TRUE(same_bits(one.fit.support_right, eight.fit.support_right));
    EXPECT_TRUE(same_bits(one.fit.mass, eight.fit.mass));
    EXPECT_TRUE(same_bits(one.fit.log_likelihood, eight.fit.log_likelihood));
    expect_same_records(one.methods, eight.methods);
}

// A job whose record fails for the methods in `failing`; `slow` takes a while first, so that on
// several threads the later failures are found before it.
struct FakeMethods {
    std::set<int> failing;
    // 0 is no method number, so by default no call waits.
    int slow = 0;
    // Atomic because several workers may call the same object at once; a plain int would be a data
    // race.
    std::atomic<int> calls{0};

    MethodRecord operator()(int k, MethodWorkspace*) {
        ++calls;
        if (k == slow) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        MethodRecord record;
        record.state.k = k;
        // Failure is reported through the record's status, not by an exception, and k is set
        // already, so a failed record can still be identified.
        if (failing.count(k) != 0) record.sort_status = NumericStatus::SORT_LENGTH;
        return record;
    }
};

TEST(ConcurrentMethods, FirstFailedMethodInMethodOrderEndsTheRecords) {
    struct Case {
        std::vector<int> methods;
        std::set<int> failing;
        int slow;
        std::vector<int> kept;  // the k of the records kept, in order
    };
    // "First" means first in the caller's list, not the smallest number, and the failed record
    // itself is kept. For {4, 1, 7, 2} with 2 and 7 failing, 7 comes before 2, so 4, 1 and 7
    // remain.
    const std::vector<Case> cases = {
        {{1, 2, 3, 4, 5, 6, 7}, {}, 3, {1, 2, 3, 4, 5, 6, 7}},
        {{1, 2, 3, 4, 5, 6, 7}, {3, 5, 7}, 3, {1, 2, 3}},
        {{1, 2, 3, 4, 5, 6, 7}, {7}, 1, {1, 2, 3, 4, 5, 6, 7}},
        {{6, 2, 5}, {5, 6}, 6, {6}},
        {{4, 1, 7, 2}, {2, 7}, 4, {4, 1, 7}},
    };
    for (const Case& c : cases) {
        for (int workers : {1, 2, 7}) {
            SCOPED_TRACE(::testing::Message()
                         << c.kept.size() << " kept, " << workers << " workers");
            // A new object for each run, so that the call count starts from 0.
            FakeMethods fake;
            fake.failing = c.failing;
            fake.slow = c.slow;
            std::vector<MethodRecord> records;
            run_methods(
                c.methods, workers, [&](int k, MethodWorkspace* work) { return fake(k, work); },
                &records);
            std::vector<int> kept;
            for (const MethodRecord& record : records) kept.push_back(record.state.k);
            EXPECT_EQ(c.kept, kept);
            // One after another stops at the failure; several at a time run every method.
            const int expected_calls =
                workers == 1 ? static_cast<int>(c.kept.size()) : static_cast<int>(c.methods.size());
            // With {3, 5, 7} failing, one worker makes 3 calls, while 2 or 7 workers make all 7
            // and the records after method 3 are dropped.
            EXPECT_EQ(expected_calls, fake.calls.load());
        }
    }
}

// The exception of method 5 reaches the caller with the records before it; a failed record
// before it ends the records first, and nothing is thrown, as one after another never reaches 5.
TEST(ConcurrentMethods, OutOfMemoryOfOneMethodReachesTheCaller) {
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        // 0 matches no method, so that round meets only the exception; with 2 the failed record
        // comes before it.
        for (int failing : {0, 2}) {
            const MethodJob job = [failing](int k, MethodWorkspace*) {
                if (k == 5) throw std::bad_alloc();
                MethodRecord record;
                record.state.k = k;
                if (k == failing) record.sort_status = NumericStatus::SORT_LENGTH;
                return record;
            };
            std::vector<MethodRecord> records;
            if (failing == 0) {
                EXPECT_THROW(run_methods({1, 2, 3, 4, 5, 6, 7}, workers, job, &records),
                             std::bad_alloc);
                // The records of methods 1 to 4 are in place although the call threw. The check is
                // fatal, so a wrong count ends the test here.
                ASSERT_EQ(4u, records.size());
            } else {
                // With 3 workers method 5 may still run and throw, but its exception must be
                // discarded because the failure of method 2 comes earlier in the list.
                run_methods({1, 2, 3, 4, 5, 6, 7}, workers, job, &records);
                ASSERT_EQ(2u, records.size());
            }
            for (std::size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(static_cast<int>(i) + 1, records[i].state.k);
            }
        }
    }
}

// One after another below CONCURRENT_METHODS_MIN_SUBJECTS, for a single method, or on one
// thread; otherwise the threads asked for, at most the methods, and from MANY_SUBJECTS on at
// most MAX_CONCURRENT_METHODS.
TEST(ConcurrentMethods, HowManyRunAtOnce) {
    const int at = CONCURRENT_METHODS_MIN_SUBJECTS;
    // The arguments are the threads asked for, the number of subjects and the number of methods.
    EXPECT_EQ(1, concurrent_methods(8, at - 1, 7));
    EXPECT_EQ(1, concurrent_methods(8, at, 1));
    EXPECT_EQ(1, concurrent_methods(1, at, 7));
    EXPECT_EQ(2, concurrent_methods(2, at, 7));
    EXPECT_EQ(7, concurrent_methods(64, at, 7));
    EXPECT_EQ(7, concurrent_methods(64, MANY_SUBJECTS - 1, 7));
    // The cap applies from MANY_SUBJECTS itself; one subject fewer, in the line above, still gives
    // all 7.
    EXPECT_EQ(MAX_CONCURRENT_METHODS, concurrent_methods(64, MANY_SUBJECTS, 7));
    EXPECT_EQ(2, concurrent_methods(64, at, 2));
    // With 0 the result depends on the machine's processors, so only the lower bound of 1 can be
    // checked.
    EXPECT_LE(1, concurrent_methods(0, at, 7));
}

}  // namespace
}  // namespace icsaddle
