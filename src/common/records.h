// The records and run constants that every subsystem shares: the sample as the estimation and
// the score methods see it, the constants of a run, and the state of one score method that the
// saddlepoint routines read and complete. Header-only, and it includes nothing of the program: the
// subsystems include it, never the other way round.
#pragma once

#include <string>
#include <vector>

namespace icsaddle {

// The largest n the classic reader accepts (the library itself takes any n).
constexpr int MAX_SCORES = 1000;
// A left endpoint of "data.txt" equal to this value means "no lower bound"; the transform
// stores it as minus infinity.
constexpr double OPEN_LEFT = 0.0;
// A right endpoint equal to this value marks a right-censored subject; the transform keeps it.
constexpr double OPEN_RIGHT = 1000.0;
// The method loop always runs k = 1 .. SCORE_METHOD_COUNT.
constexpr int SCORE_METHOD_COUNT = 7;

// Group indicator of a first-group subject; every other subject carries 0.
constexpr double FIRST_GROUP = 1.0;
constexpr double SECOND_GROUP = 0.0;

// The input sample. After the driver's transform, left and right hold log-scale endpoints
// (minus infinity for "no lower bound", OPEN_RIGHT kept for an open right end).
struct IntervalSample {
    int n = 0;
    int n1 = 0;
    std::vector<double> left;   // n
    std::vector<double> right;  // n
    std::vector<double> group;  // n: 1 for the first group, 0 for the second
};

// The constants of one run: the sample's sizes and the first group's share, set once before
// the method loop and read by the score methods and the saddlepoint routines.
struct RunConstants {
    int n = 0;
    int n1 = 0;
    int n2 = 0;      // n - n1
    double p = 0.0;  // n1 / n
};

// run_constants: n, n1, n2 = n - n1 and p = (double)n1 / (double)n. n >= 1.
inline RunConstants run_constants(int n, int n1) {
    RunConstants constants;
    constants.n = n;
    constants.n1 = n1;
    constants.n2 = n - n1;
    constants.p = static_cast<double>(n1) / static_cast<double>(n);
    return constants;
}

// The state of one score method: its scores and statistic from the score method, its support
// bounds from the analysis, the saddlepoint root and one-sided p-values from the tail procedure.
struct MethodState {
    int k = 0;                      // number 1..7 of the method
    std::string code;               // three characters, blank-padded ("GM ")
    std::vector<double> scores;     // n: the method's scores, subjects in input order
    double statistic = 0.0;         // S = sum of scores[i] * group[i]
    double variance = 0.0;          // permutation variance of S
    double scaled_statistic = 0.0;  // S / sqrt(variance)
    double s_null = 0.0;            // saddlepoint coordinate s at t = 0
    double lower_bound = 0.0;       // sum of the n1 smallest scores
    double upper_bound = 0.0;       // sum of the n1 largest scores
    double s_hat = 0.0;             // the saddlepoint root (s_hat, t_hat)
    double t_hat = 0.0;
    double skovgaard_p = 0.0;  // one-sided Skovgaard value, as the tail procedure computed it
    double normal_p = 0.0;     // one-sided normal value
    // The parameters of a weighted method's weight s^rho (1 - s)^gamma (the G(rho, gamma)
    // scores); 0 for every other method.
    double rho = 0.0;
    double gamma = 0.0;
};

}  // namespace icsaddle
