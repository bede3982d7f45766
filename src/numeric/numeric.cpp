#include "numeric/numeric.h"

std::string NUMERIC_MESSAGE(NumericStatus, int) { return {}; }
NumericStatus DSVRGP(int, const double*, double*, int*) { return NumericStatus::OK; }
NumericStatus fac(int, float*) { return NumericStatus::OK; }
double DNORDF(double) { return 0.0; }
double ELAPSED_SECONDS(ElapsedClock*) { return 0.0; }
