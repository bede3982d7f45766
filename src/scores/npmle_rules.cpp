// The methods that read the NPMLE: "PPL", "LR ", "FS " and "SZZ". None reverses its sign.
#include <cmath>

#include "scores/scores.h"

double PPL_SCORE(double sL, double sR) {
    if (sL == sR) return 0.0;
    return (sL + sR) - 1.0;
}

int SURVIVAL_SCORE_ROW(double sL, double sR) {
    if (sL == 1.0 && sR < EPS_SURVIVAL) return 1;
    if (sL == sR) return 2;
    if (sL == 1.0 && sR > EPS_SURVIVAL) return 3;
    if (sL < 1.0 && sR < EPS_SURVIVAL) return 4;
    return 5;
}

double LR_WEIGHT(double s) {
    return std::log(s) * s;
}

double SZZ_WEIGHT(double s) {
    return std::log(s) * ((s * s) * (1.0 - s));
}

// Rows 1 and 2 give 0; the logarithm of sR is taken only in rows 3 and 5, which need
// sR >= EPS_SURVIVAL, and row 5 divides by sL - sR only after row 2 has excluded sL == sR.
double LR_SCORE(double sL, double sR, double fR) {
    switch (SURVIVAL_SCORE_ROW(sL, sR)) {
        case 3:
            return -LR_WEIGHT(sR) / fR;
        case 4:
            return LR_WEIGHT(sL) / sL;
        case 5:
            return (LR_WEIGHT(sL) - LR_WEIGHT(sR)) / (sL - sR);
        default:
            return 0.0;
    }
}

// As LR_SCORE with the "SZZ" weight; row 5 is written with sR first.
double SZZ_SCORE(double sL, double sR, double fR) {
    switch (SURVIVAL_SCORE_ROW(sL, sR)) {
        case 3:
            return -SZZ_WEIGHT(sR) / fR;
        case 4:
            return SZZ_WEIGHT(sL) / sL;
        case 5:
            return (SZZ_WEIGHT(sR) - SZZ_WEIGHT(sL)) / (sR - sL);
        default:
            return 0.0;
    }
}

void NPMLE_RAW_SCORES(int k, int n, const NpmleFit& fit, std::vector<double>* scores) {
    for (int i = 0; i < n; ++i) {
        const double sL = fit.survival[i];
        const double sR = fit.survival[i + n];
        const double fR = fit.cdf[i + n];
        double score = 0.0;
        if (k == METHOD_PPL) {
            score = PPL_SCORE(sL, sR);
        } else if (k == METHOD_LR) {
            score = LR_SCORE(sL, sR, fR);
        } else if (k == METHOD_FS) {
            score = fit.logrank_score[i];
        } else {
            score = SZZ_SCORE(sL, sR, fR);
        }
        (*scores)[i] = score;
    }
}
