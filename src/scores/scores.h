// Score methods and the run state they share with the driver and the saddlepoint routines.
//
// Seven methods, run in this order, turn the transformed sample (and for four of them the NPMLE)
// into one score per subject; the two-sample statistic is the sum of the first group's scores.
// run_score_method(k) writes code, scores, variance, statistic and scaled_statistic of the
// TestState; it reads n, n1, n2, the IntervalSample and the NpmleFit.
// Conventions: subjects are indexed 0..n-1 in input order; scores[i] is the score of subject i;
// an n x 2 table is stored column by column, element (i, c) at i + n * c. All arithmetic is
// double precision; sums run over subjects in input order.
#pragma once

#include <string>
#include <vector>

#include "npmle/npmle.h"

// Capacity of the score vector, so the largest usable n.
constexpr int MAX_SCORES = 1000;
// A left endpoint equal to this value means "no lower bound".
constexpr double OPEN_LEFT = 0.0;
// A right endpoint equal to this value marks a right-censored subject; the transform keeps it.
constexpr double OPEN_RIGHT = 1000.0;
// The method loop always runs k = 1 .. SCORE_METHOD_COUNT.
constexpr int SCORE_METHOD_COUNT = 7;
// A survival value below this counts as zero in "LR " and "SZZ": single-precision 1.0e-6 widened.
constexpr double EPS_SURVIVAL = static_cast<double>(1.0e-6f);

// The input sample. After the driver's transform, left and right hold log-scale endpoints
// (minus infinity for "no lower bound", OPEN_RIGHT kept for an open right end).
struct IntervalSample {
    int n = 0;
    int n1 = 0;
    std::vector<double> left;   // n
    std::vector<double> right;  // n
    std::vector<double> group;  // n: 1 for the first group, 0 for the second
};

// The run state shared by the driver, the score methods and the saddlepoint routines.
struct TestState {
    int n = 0;
    int n1 = 0;
    int n2 = 0;                 // n - n1, set once before the method loop
    int k = 0;                  // number 1..7 of the running method
    std::string code;           // three characters, blank-padded ("GM ")
    std::vector<double> scores = std::vector<double>(MAX_SCORES, 0.0);  // entries >= n are 0
    double statistic = 0.0;     // S = sum of scores[i] * group[i]
    double variance = 0.0;      // permutation variance of S
    double scaled_statistic = 0.0;  // S / sqrt(variance)
    double p = 0.0;             // n1 / n
    double s_null = 0.0;        // saddlepoint coordinate s at t = 0
    double lower_bound = 0.0;   // sum of the n1 smallest scores
    double upper_bound = 0.0;   // sum of the n1 largest scores
    double s_hat = 0.0;
    double t_hat = 0.0;
    double skovgaard_p = 0.0;
    double normal_p = 0.0;
};

// The three-character code of method k (1..7): "SGE", "SGL", "GM ", "PPL", "LR ", "FS ", "SZZ".
const char* SCORE_METHOD_CODE(int k);

// run_score_method: runs method k (1..7) on the sample and the fit, writing code, scores (all
// MAX_SCORES entries; entries n..MAX_SCORES-1 are 0), variance, statistic and scaled_statistic.
// rank_range is the driver's n x 2 integer work table (column by column), used by "SGE"/"SGL".
// Preconditions: 1 <= k <= 7, 1 <= n <= MAX_SCORES, state->n, n1, n2 set, fit filled by EMICM.
// Reports nothing; a zero variance makes scaled_statistic an unguarded division.
void run_score_method(int k, const IntervalSample& sample, const NpmleFit& fit,
                      std::vector<int>* rank_range, TestState* state);
