#include "driver/driver.h"

int RUN_ICSADDLE(const std::string&, const std::string&, std::ostream&, std::ostream&) {
    return EXIT_STATUS_OK;
}

InputReport READ_DATA_FILE(const std::string&, IntervalSample*) { return {}; }
void TRANSFORM_SAMPLE(IntervalSample*) {}
EmicmStatus PREPARE_ANALYSIS(const IntervalSample&, AnalysisRun*) { return EmicmStatus::OK; }
MethodResult RUN_METHOD(AnalysisRun*, int) { return {}; }
