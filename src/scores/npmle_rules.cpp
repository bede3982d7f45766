// The methods that read the NPMLE: "PPL", "LR ", "FS " and "SZZ". None reverses its sign.
#include <cmath>

#include "scores/scores.h"

namespace icsaddle {

double ppl_score(double sL, double sR) {
    if (sL == sR) return 0.0;
    return (sL + sR) - 1.0;
}

int survival_score_row(double sL, double sR) {
    if (sL == 1.0 && sR < EPS_SURVIVAL) return 1;
    if (sL == sR) return 2;
    if (sL == 1.0 && sR > EPS_SURVIVAL) return 3;
    if (sL < 1.0 && sR < EPS_SURVIVAL) return 4;
    return 5;
}

double lr_weight(double s) {
    return std::log(s) * s;
}

double szz_weight(double s) {
    return std::log(s) * ((s * s) * (1.0 - s));
}

// Rows 1 and 2 give 0; the logarithm of sR is taken only in rows 3 and 5, which need
// sR >= EPS_SURVIVAL, and row 5 divides by sL - sR only after row 2 has excluded sL == sR.
double lr_score(double sL, double sR, double fR) {
    switch (survival_score_row(sL, sR)) {
        case 3:
            return -lr_weight(sR) / fR;
        case 4:
            return lr_weight(sL) / sL;
        case 5:
            return (lr_weight(sL) - lr_weight(sR)) / (sL - sR);
        default:
            return 0.0;
    }
}

// As lr_score with the "SZZ" weight; row 5 is written with sR first.
double szz_score(double sL, double sR, double fR) {
    switch (survival_score_row(sL, sR)) {
        case 3:
            return -szz_weight(sR) / fR;
        case 4:
            return szz_weight(sL) / sL;
        case 5:
            return (szz_weight(sR) - szz_weight(sL)) / (sR - sL);
        default:
            return 0.0;
    }
}

void npmle_raw_scores(int k, int n, const NpmleFit& fit, std::vector<double>* scores) {
    for (int i = 0; i < n; ++i) {
        const double sL = fit.survival[i];
        const double sR = fit.survival[i + n];
        const double fR = fit.cdf[i + n];
        double score = 0.0;
        if (k == METHOD_PPL) {
            score = ppl_score(sL, sR);
        } else if (k == METHOD_LR) {
            score = lr_score(sL, sR, fR);
        } else if (k == METHOD_FS) {
            score = fit.logrank_score[i];
        } else {
            score = szz_score(sL, sR, fR);
        }
        (*scores)[i] = score;
    }
}

}  // namespace icsaddle
