#include "analysis/analysis.h"

#include <gtest/gtest.h>

namespace icsaddle {
namespace {

TEST(Analysis, Placeholder) {}

}  // namespace
}  // namespace icsaddle
