// The hand-worked fits of the plot fixtures are the program's own: the engine's NPMLE of each
// fixture's subjects has the same support intervals and, up to rounding, the same masses.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "analysis/analysis.h"
#include "plot/plot_fixtures.h"

namespace icsaddle {

namespace {

// One EM step from any start gives c_j / n here (each subject holds one support interval), so
// the fitted masses differ from the hand values only by rounding.
constexpr double MASS_TOLERANCE = 1e-12;

TEST(FixtureFit, EngineFindsTheHandWorkedNpmle) {
    const plot_test::FixtureGroup groups[] = {plot_test::treated(), plot_test::control(),
                                              plot_test::all_on_log_axis()};
    for (const plot_test::FixtureGroup& group : groups) {
        SCOPED_TRACE(group.npmle.label);
        // The group as the first group, with one subject of the other group that must be left
        // out of its fit.
        Sample sample;
        sample.left = group.left;
        sample.right = group.right;
        sample.first.assign(group.left.size(), 1);
        sample.left.push_back(0.7);
        sample.right.push_back(0.9);
        sample.first.push_back(0);
        FitRecord fit;
        std::string message;
        ASSERT_EQ(AnalysisStatus::OK, fit_npmle(sample, 1, Engine::AUTO, &fit, &message))
            << message;
        EXPECT_EQ(group.npmle.support_left, fit.support_left);
        EXPECT_EQ(group.npmle.support_right, fit.support_right);
        ASSERT_EQ(group.npmle.mass.size(), fit.mass.size());
        for (std::size_t j = 0; j < fit.mass.size(); ++j) {
            EXPECT_NEAR(group.npmle.mass[j], fit.mass[j], MASS_TOLERANCE) << "interval " << j + 1;
        }
        EXPECT_EQ(static_cast<int>(group.left.size()), group.npmle.size);
    }
}

}  // namespace

}  // namespace icsaddle
