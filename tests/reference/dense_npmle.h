// The estimation in its straightforward form: a dense n x m incidence matrix and every sum over
// all subjects and all support intervals, in exactly the orders that npmle/steps.h states,
// without any of the shortcuts of src/npmle (runs, distinct runs, cached trial points, bounded
// tail sums). Tests require the fast routines to give the same doubles; benchmarks measure the
// speed-up against it. Indices are 0-based; the n x m matrices are stored column by column,
// element (i, j) at i + n * j.
#pragma once

#include <vector>

#include "common/records.h"
#include "npmle/npmle.h"

namespace icsaddle {

struct DenseSupportSet {
    int n = 0;
    std::vector<double> left;        // n: L(i) as given
    std::vector<double> right;       // n: R(i) as given
    std::vector<double> endpoints;   // K, ascending
    std::vector<double> pair_table;  // (K-1) x 3, column by column
    int support_count = 0;           // m
    std::vector<double> incidence;   // n x m, 0.0 or 1.0
};

// The distinct values by the walk over the work vector, sorted by DSVRGP; the pair table; the
// incidence by the inclusive comparisons s(k) >= L(i), s(k+1) <= R(i).
void dense_build_support(int n, const double* left, const double* right, DenseSupportSet* s);

// p, p_next, cdf: m values. mu (n x m) is resized and written.
void dense_em_step(const DenseSupportSet& s, const double* p, double* p_next, double* cdf,
                   std::vector<double>* mu);

// Writes g (m - 1 values, resized); returns the convergence flag.
bool dense_gradient_check(const DenseSupportSet& s, const double* p_next, const double* cdf,
                          std::vector<double>* g);

// l(F) by the cumulative form; NaN when some den(i) < 0.
double dense_log_likelihood(const DenseSupportSet& s, const double* cdf);

// l of masses on given support intervals [q(j), p(j)] (log scale, m values each) by direct
// per-subject sums in long double: den(i) the masses of the intervals inside [L(i), R(i)],
// subjects with den(i) = 0 left out.
double direct_log_likelihood(const IntervalSample& sample, const std::vector<double>& q,
                             const std::vector<double>& p, const std::vector<double>& mass);

// One ICM step from cdf (m values) into selected (m values). The proposal F* is written to
// *proposal when it is not null.
void dense_icm_step(const DenseSupportSet& s, const double* cdf, double* selected,
                    std::vector<double>* proposal);

// Fills fit->cdf, fit->survival (2n each) and fit->logrank_score (n), sized by the caller.
void dense_finish_fit(const DenseSupportSet& s, const double* p_final, NpmleFit* fit);

// The whole estimation with the same arguments and results as EMICM. *final_mass, when not
// null, receives the final masses before the floor.
EmicmStatus dense_emicm(int n, int n1, const double* left, const double* right, const double* group,
                        NpmleFit* fit, EmicmReport* report,
                        std::vector<double>* final_mass = nullptr);

// cleared_fit: an NpmleFit sized for n subjects with every value 0, as the driver hands it to
// EMICM.
NpmleFit cleared_fit(int n);

// same_double: equal doubles for the comparisons of the fast and dense forms: the same value and
// sign, or both NaN.
bool same_double(double a, double b);

}  // namespace icsaddle
