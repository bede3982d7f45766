#include "saddlepoint/saddlepoint.h"

float CGF(const TestState&, double, double) { return 0.0f; }
float CGFSS(const TestState&, double, double) { return 0.0f; }
float CGFTT(const TestState&, double, double) { return 0.0f; }
float CGFST(const TestState&, double, double) { return 0.0f; }
double DT(const TestState&, double, double) { return 0.0; }
int SADDLEPOINT(double*, int, int, double, double, const double*) { return 0; }
TailOutcome TAIL_PROCEDURE(TestState*) { return TailOutcome::T_HAT_ZERO; }
MidPValue MID_P_VALUE(int, int) { return {}; }
