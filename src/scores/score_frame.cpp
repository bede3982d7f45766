#include "scores/scores.h"

const char* SCORE_METHOD_CODE(int) { return "SGE"; }
void run_score_method(int, const IntervalSample&, const NpmleFit&, std::vector<int>*,
                      TestState*) {}
