#include "npmle/npmle.h"

EmicmStatus EMICM(int, int, const double*, const double*, const double*, NpmleFit*,
                  EmicmReport*) {
    return EmicmStatus::OK;
}
