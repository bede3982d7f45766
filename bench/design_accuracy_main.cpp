// icsaddle_design_accuracy: how close the saddlepoint values of the designs beyond two groups
// come to the exact permutation mid-p, on small generated samples where every assignment can be
// counted.
//
// Stratified: 2 or 3 strata of 6 to 10 subjects (about half in the first group), of the four
// generated kinds, every method. For each method whose statistic is inside its support: the
// relative error |approximation - exact mid-p| / exact mid-p of the one-sided Skovgaard and
// normal values (the record's tail) and of the two-sided ones. The table gives the median and
// the 90th percentile over all rows and over those with an exact value below 0.05.
//
// Trend: three groups of 3 to 5 subjects with scores 1, 2, 3, the same comparison for the
// trend's values.
//
// Usage: icsaddle_design_accuracy [--samples N] (default 60 per kind)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "driver/driver.h"
#include "reference/sample_generators.h"

namespace icsaddle {
namespace {

struct Errors {
    std::vector<double> all;
    std::vector<double> small;  // exact below 0.05
    void add(double approximate, double exact) {
        if (!(exact > 0.0) || !std::isfinite(approximate)) return;
        const double e = std::fabs(approximate - exact) / exact;
        all.push_back(e);
        if (exact < 0.05) small.push_back(e);
    }
};

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void print_row(const char* name, const Errors& e) {
    std::printf("| %s | %zu | %.3f | %.3f | %zu | %.3f | %.3f |\n", name, e.all.size(),
                quantile(e.all, 0.5), quantile(e.all, 0.9), e.small.size(), quantile(e.small, 0.5),
                quantile(e.small, 0.9));
}

// The errors of the four values of a record or a trend (every one with the fields of a
// two-group record's values), and their table under `title`.
struct ValueErrors {
    Errors skovgaard_one, normal_one, skovgaard_two, normal_two;
    template <typename Values>
    void add(const Values& v) {
        skovgaard_one.add(v.skovgaard_one_sided, v.permutation_mid_p_one_sided);
        normal_one.add(v.normal_one_sided, v.permutation_mid_p_one_sided);
        skovgaard_two.add(v.skovgaard_two_sided, v.permutation_mid_p_two_sided);
        normal_two.add(v.normal_two_sided, v.permutation_mid_p_two_sided);
    }
};

void print_table(const char* title, const ValueErrors& e) {
    std::printf("%s", title);
    std::printf("| value | rows | median | 90th pct | rows p < 0.05 | median | 90th pct |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    print_row("Skovgaard one-sided", e.skovgaard_one);
    print_row("normal one-sided", e.normal_one);
    print_row("Skovgaard two-sided", e.skovgaard_two);
    print_row("normal two-sided", e.normal_two);
}

// A stratified sample: strata of the given kind with their own seeds, stacked.
void stratified_sample(SampleKind kind, int strata, std::uint64_t seed, Sample* sample,
                       std::vector<int>* stratum) {
    *sample = Sample();
    stratum->clear();
    for (int h = 0; h < strata; ++h) {
        const int n = 6 + static_cast<int>((seed * 7 + h * 3) % 5);
        const int n1 = n / 2 - static_cast<int>((seed + h) % 2);
        const Sample part = classic_sample(generate_sample(kind, n, n1, seed * 31 + h));
        for (std::size_t i = 0; i < part.left.size(); ++i) {
            sample->left.push_back(part.left[i]);
            sample->right.push_back(part.right[i]);
            sample->first.push_back(part.first[i]);
            stratum->push_back(h);
        }
    }
}

int run(int samples) {
    ValueErrors strata;
    for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
        const SampleKind kind = static_cast<SampleKind>(k);
        for (int s = 0; s < samples; ++s) {
            Sample sample;
            AnalysisOptions options;
            stratified_sample(kind, 2 + s % 2, static_cast<std::uint64_t>(s + 1), &sample,
                              &options.design.stratum);
            options.permutation = PermutationMode::EXACT;
            options.exact_limit = 100000000;
            AnalysisResult result;
            if (analyse(sample, options, &result) != AnalysisStatus::OK) continue;
            for (const MethodRecord& m : result.methods) {
                if (m.on_bound || m.ending != BlockEnding::SADDLEPOINT) continue;
                strata.add(m);
            }
        }
    }
    print_table(
        "stratified (2 or 3 strata of 6 to 10 subjects), relative error against the "
        "exact mid-p\n\n",
        strata);

    // Trends: three groups of 3 to 5 subjects each with scores 1, 2, 3.
    ValueErrors trend;
    for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
        const SampleKind kind = static_cast<SampleKind>(k);
        for (int s = 0; s < samples; ++s) {
            const int sizes[3] = {3 + s % 3, 3 + (s / 3) % 3, 3 + (s / 9) % 3};
            const int n = sizes[0] + sizes[1] + sizes[2];
            const Sample sample = classic_sample(generate_sample(kind, n, sizes[0], s + 101));
            AnalysisOptions options;
            for (int g = 0; g < 3; ++g) {
                options.design.group.insert(options.design.group.end(), sizes[g], g);
            }
            options.design.trend_scores = {1.0, 2.0, 3.0};
            options.permutation = PermutationMode::EXACT;
            options.exact_limit = 100000000;
            AnalysisResult result;
            if (analyse(sample, options, &result) != AnalysisStatus::OK) continue;
            for (const MethodRecord& m : result.methods) {
                if (!m.trend.on_bound) trend.add(m.trend);
            }
        }
    }
    print_table(
        "\ntrend over three groups of 3 to 5 subjects (scores 1, 2, 3), relative error against "
        "the exact mid-p\n\n",
        trend);
    return 0;
}

}  // namespace
}  // namespace icsaddle

int main(int argc, char** argv) {
    int samples = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
            samples = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: icsaddle_design_accuracy [--samples N]\n");
            return 2;
        }
    }
    return icsaddle::run(samples);
}
