// The accuracy of the Skovgaard values against the exact mid-p values of every assignment, on
// small generated samples (n 8 to 18, every kind of sample, a range of group sizes and seeds):
// the relative error of the two-sided and the one-sided value, overall, for exact p < 0.05, and
// by the kind of score set (a lattice of few points, or not) and by whether S or its mirror
// image lies near an end of the support; the same for the lattice form (the continuity-corrected
// mid-p, analysis/analysis.h's Saddlepoint::LATTICE). Prints the tables of docs/methods.md.
//   icsaddle_tail_accuracy [SEEDS]   (default 12 seeds of each kind, size and group size)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "driver/driver.h"
#include "permutation/permutation.h"
#include "reference/permutation_reference.h"
#include "reference/sample_generators.h"

using namespace icsaddle;

namespace {

// The exact mid-p values of one method over every n1-subset (n <= 20), sums within the tie
// tolerance of the permutation counts counted as equal.
struct Exact {
    double one_sided = 0.0;  // in the tail column's direction
    double two_sided = 0.0;
};

// Counts the subsets strictly beyond the statistic in the record's tail, adds half of those tied
// with it, and divides by the number of subsets. With n = 8 and n1 = 2 there are 28 subsets; 1
// beyond and 2 tied give (1 + 1) / 28 = 0.071. The two-sided value does the same with distance
// from the mean, capped at 1.
Exact exact_mid_p(const std::vector<double>& a, int n1, double statistic, double mean, bool upper) {
    const int n = static_cast<int>(a.size());
    const SubsetCounts c =
        every_subset_counts(a, n1, statistic, mean, tie_tolerance(a.data(), 1, n, n1));
    const double beyond = upper ? c.above : c.below;
    return {(beyond + 0.5 * c.tied) / c.total,
            std::min(1.0, (c.farther + 0.5 * c.as_far) / c.total)};
}

// One method on one sample: the exact values, both approximations to them, and the properties by
// which print_line's selectors sort the rows into subsets.
struct Row {
    double exact_two = 0.0;
    double exact_one = 0.0;
    double two = 0.0;  // continuous
    double one = 0.0;
    double lattice_two = 0.0;
    double lattice_one = 0.0;
    bool lattice = false;   // the record's scores make a lattice of few points
    bool near_end = false;  // S or 2E - S within a tenth of the half range of an end
    std::string what;
    std::string code;
    int n = 0;
    int n1 = 0;
    int distinct = 0;
    double points = 0.0;  // lattice points of the support
    double z = 0.0;
};

// Relative error without its sign: 0.03 against an exact 0.025 gives 0.2. The exact value is the
// divisor, so it must not be zero.
double relative(double approx, double exact) {
    return std::fabs(approx / exact - 1.0);
}

// Takes the nearest rank without interpolating; v is a copy because it gets sorted. Ten values at
// q = 0.9 give index 8 (8.1 + 0.5, truncated), and four values at q = 0.5 give index 2, the upper
// of the middle pair. An empty list gives NaN, which the table prints as such.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Prints one table line for the rows that select accepts. A subset without rows still gets its
// line, with a count of 0 and NaN quantiles.
template <typename Select>
void print_line(const char* name, const std::vector<Row>& rows, Select select) {
    std::vector<double> two, one, lattice_two, lattice_one;
    for (const Row& r : rows) {
        if (!select(r)) continue;
        two.push_back(relative(r.two, r.exact_two));
        one.push_back(relative(r.one, r.exact_one));
        lattice_two.push_back(relative(r.lattice_two, r.exact_two));
        lattice_one.push_back(relative(r.lattice_one, r.exact_one));
    }
    // The argument order follows the table header, not the order in which the vectors are filled:
    // both two-sided pairs come first, then both one-sided pairs, each as median / 90th percentile
    // in percent.
    std::printf(
        "| %s | %zu | %.3g%% / %.3g%% | %.3g%% / %.3g%% | %.3g%% / %.3g%% | %.3g%% / %.3g%% |\n",
        name, two.size(), 100 * quantile(two, 0.5), 100 * quantile(two, 0.9),
        100 * quantile(lattice_two, 0.5), 100 * quantile(lattice_two, 0.9),
        100 * quantile(one, 0.5), 100 * quantile(one, 0.9), 100 * quantile(lattice_one, 0.5),
        100 * quantile(lattice_one, 0.9));
}

}  // namespace

int main(int argc, char** argv) {
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 12;
    // Recognised only as the second argument, so a seed count has to come before it.
    const bool worst = argc > 2 && std::string(argv[2]) == "--worst";
    std::vector<Row> rows;
    for (int kind = 0; kind < SAMPLE_KIND_COUNT; ++kind) {
        // Stopping at 18 stays within the n <= 20 of the exact enumeration; the largest case, n1 =
        // 9, has 48620 subsets.
        for (int n = 8; n <= 18; n += 2) {
            // Group sizes run from 2 to half the sample: 2, 3 and 4 for n = 8. Over the six sizes
            // that makes 33 combinations per kind, each repeated for every seed.
            for (int n1 = 2; n1 <= n / 2; ++n1) {
                for (int seed = 1; seed <= seeds; ++seed) {
                    const IntervalSample generated = generate_sample(
                        static_cast<SampleKind>(kind), n, n1, static_cast<std::uint64_t>(seed));
                    const Sample sample = classic_sample(generated);
                    AnalysisOptions continuous;
                    AnalysisOptions lattice;
                    lattice.saddlepoint = Saddlepoint::LATTICE;
                    AnalysisResult c;
                    AnalysisResult l;
                    // A sample has to pass both analyses to give rows, so the continuous and
                    // lattice columns are always computed from the same rows.
                    if (analyse(sample, continuous, &c) != AnalysisStatus::OK) continue;
                    if (analyse(sample, lattice, &l) != AnalysisStatus::OK) continue;
                    // The two results are paired by index, which relies on both runs listing their
                    // methods in the same order.
                    for (std::size_t m = 0; m < c.methods.size(); ++m) {
                        const MethodRecord& r = c.methods[m];
                        const MethodRecord& q = l.methods[m];
                        if (r.p_source != PSource::SKOVGAARD) continue;
                        // Written as a negated comparison so that NaN is dropped along with
                        // negative values; a NaN error would also break the ordering that the sort
                        // in quantile needs.
                        if (!(q.skovgaard_two_sided >= 0.0)) continue;
                        // One enumeration serves as the reference for both approximations, using
                        // the scores and statistic of the continuous run.
                        const Exact e = exact_mid_p(r.state.scores, n1, r.state.statistic, r.mean,
                                                    r.upper_tail);
                        Row row;
                        row.exact_two = e.two_sided;
                        row.exact_one = e.one_sided;
                        row.two = r.skovgaard_two_sided;
                        row.one = r.skovgaard_one_sided;
                        row.lattice_two = q.skovgaard_two_sided;
                        row.lattice_one = q.skovgaard_one_sided;
                        row.lattice = q.lattice_span > 0.0;
                        const double half = 0.5 * (r.state.upper_bound - r.state.lower_bound);
                        const double mirror = 2.0 * r.mean - r.state.statistic;
                        // Of S and its mirror image about the mean, the one closer to an end
                        // decides. On a support from 0 to 20 with mean 8, S = 15.5 is 4.5 from the
                        // upper end, but its mirror 0.5 is only 0.5 from the lower one, within a
                        // tenth of the half range 10, so the row counts as near an end.
                        double nearest = half;
                        for (double x : {r.state.statistic, mirror}) {
                            nearest = std::min(nearest, std::fabs(x - r.state.lower_bound));
                            nearest = std::min(nearest, std::fabs(x - r.state.upper_bound));
                        }
                        row.near_end = nearest <= 0.1 * half;
                        row.what = sample_kind_name(static_cast<SampleKind>(kind));
                        row.code = r.state.code;
                        row.n = n;
                        row.n1 = n1;
                        row.z = r.state.scaled_statistic;
                        std::vector<double> v = r.state.scores;
                        // Sorted first because std::unique merges only neighbouring equals. The
                        // comparison is exact: scores 2, -1, -1, 0 count as 3 distinct values.
                        std::sort(v.begin(), v.end());
                        row.distinct =
                            static_cast<int>(std::unique(v.begin(), v.end()) - v.begin());
                        // Width of the support in lattice steps. Rows without a lattice get 0,
                        // which would pass a points <= 50 test, so the selectors below check
                        // r.lattice as well.
                        row.points =
                            q.lattice_span > 0.0
                                ? (r.state.upper_bound - r.state.lower_bound) / q.lattice_span
                                : 0.0;
                        rows.push_back(row);
                    }
                }
            }
        }
    }
    std::printf("rows: %zu\n\n", rows.size());
    std::printf(
        "| subset | rows | two-sided, continuous (median / 90th pct) | two-sided, lattice | "
        "one-sided, continuous | one-sided, lattice |\n|---|---|---|---|---|---|\n");
    if (worst) {
        // Ranks by the continuous two-sided error alone. Reordering rows in place does not change
        // the table lines, since quantile sorts its own values.
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return relative(a.two, a.exact_two) > relative(b.two, b.exact_two);
        });
        for (std::size_t i = 0; i < std::min<std::size_t>(40, rows.size()); ++i) {
            const Row& r = rows[i];
            std::printf(
                "%s n %d n1 %d %s: exact %.4g cont %.4g (%.0f%%) lattice %.4g (%.0f%%) "
                "one %.4g/%.4g distinct %d points %.0f near %d z %.3g\n",
                r.what.c_str(), r.n, r.n1, r.code.c_str(), r.exact_two, r.two,
                100 * relative(r.two, r.exact_two), r.lattice_two,
                100 * relative(r.lattice_two, r.exact_two), r.exact_one, r.one, r.distinct,
                r.points, r.near_end ? 1 : 0, r.z);
        }
    }
    // The lines overlap, so their counts do not add up to this one; a row appears in each subset
    // it satisfies.
    print_line("all", rows, [](const Row&) { return true; });
    print_line("exact two-sided p < 0.05", rows, [](const Row& r) { return r.exact_two < 0.05; });
    print_line("lattice score sets", rows, [](const Row& r) { return r.lattice; });
    print_line("lattice, p < 0.05", rows,
               [](const Row& r) { return r.lattice && r.exact_two < 0.05; });
    print_line("lattice, S and 2E - S away from the ends", rows,
               [](const Row& r) { return r.lattice && !r.near_end; });
    print_line("lattice, S or 2E - S near an end", rows,
               [](const Row& r) { return r.lattice && r.near_end; });
    print_line("lattice of at most 50 points", rows,
               [](const Row& r) { return r.lattice && r.points <= 50.0; });
    for (int kind = 0; kind < SAMPLE_KIND_COUNT; ++kind) {
        const std::string name = sample_kind_name(static_cast<SampleKind>(kind));
        const std::string label = "coarse lattice, " + name;
        print_line(label.c_str(), rows,
                   [&](const Row& r) { return r.lattice && r.points <= 50.0 && r.what == name; });
    }
    // Codes are compared whole, trailing blank included; one that matches no record would give a
    // line of 0 rows.
    for (const char* code : {"GM ", "PPL", "LR "}) {
        const std::string label = std::string("coarse lattice, ") + code;
        print_line(label.c_str(), rows,
                   [&](const Row& r) { return r.lattice && r.points <= 50.0 && r.code == code; });
    }
    // With n1 starting at 2, this line and the next split the coarse lattice rows completely.
    print_line("coarse lattice, n1 = 2", rows,
               [](const Row& r) { return r.lattice && r.points <= 50.0 && r.n1 == 2; });
    print_line("coarse lattice, n1 > 2", rows,
               [](const Row& r) { return r.lattice && r.points <= 50.0 && r.n1 > 2; });
    print_line("other score sets", rows, [](const Row& r) { return !r.lattice; });
    print_line("other, at most 6 distinct scores", rows,
               [](const Row& r) { return !r.lattice && r.distinct <= 6; });
    print_line("other, more than 6 distinct scores", rows,
               [](const Row& r) { return !r.lattice && r.distinct > 6; });
    // These last two lines split all rows, lattice or not, by distance from the ends.
    print_line("S or 2E - S near an end", rows, [](const Row& r) { return r.near_end; });
    print_line("neither near an end", rows, [](const Row& r) { return !r.near_end; });
    return 0;
}
