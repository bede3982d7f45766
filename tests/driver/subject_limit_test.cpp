// The classic reader without its capacity: any n >= 2 is read, and an n far beyond what the text
// holds ends at the end of the text, as it does with the capacity, without storage sized by n.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"

namespace icsaddle {

namespace {

TEST(SubjectLimit, BeyondTheClassicCapacity) {
    std::string text = "1500\n750\n";
    for (int i = 0; i < 1500; ++i) {
        text += std::to_string(1 + i % 20) + " " + (i % 7 == 0 ? "1000" : "30") + " " +
                (i < 750 ? "1" : "0") + "\n";
    }
    IntervalSample classic;
    const InputReport refused = read_data_text(text, "data.txt", &classic);
    EXPECT_EQ(refused.status, InputStatus::INVALID_SAMPLE);
    EXPECT_EQ(refused.message,
              "data.txt, line 1: invalid sample: n = 1500, but 2 <= n <= 1000 is required");

    IntervalSample sample;
    const InputReport read = read_data_text(text, "data.txt", SubjectLimit::NONE, &sample);
    ASSERT_EQ(read.status, InputStatus::OK) << read.message;
    EXPECT_EQ(sample.n, 1500);
    EXPECT_EQ(sample.n1, 750);
    ASSERT_EQ(sample.left.size(), 1500u);
    EXPECT_EQ(sample.left[1499], 20.0);
    EXPECT_EQ(sample.right[1497], 30.0);
    EXPECT_EQ(sample.right[1498], OPEN_RIGHT);  // 1498 = 7 * 214
    EXPECT_EQ(sample.group[749], 1.0);
    EXPECT_EQ(sample.group[750], 0.0);
}

TEST(SubjectLimit, FaultsWithoutTheCapacity) {
    struct Case {
        std::string text;
        InputStatus status;
        std::string message;
    };
    const Case cases[] = {
        {"1\n1\n0 2 1\n", InputStatus::INVALID_SAMPLE,
         "data.txt, line 1: invalid sample: n = 1, but n >= 2 is required"},
        // Two thousand million subjects announced, two given: the end of the text is met.
        {"2000000000\n1\n0 2 1\n1 3 0\n", InputStatus::END_OF_FILE,
         "data.txt, line 4: end of file: no value for the left endpoint of subject 3"},
        // The shortest subjects the text can hold: one-character values, one separator each.
        {"4\n2\n1,2,1,1,2,1,1,2,0,1,2,", InputStatus::END_OF_FILE,
         "data.txt, line 3: end of file: no value for the group of subject 4"},
        {"3\n1\n0 2 1\n1 3 0\n4 2 0\n", InputStatus::INVALID_SAMPLE,
         "data.txt, line 5: invalid sample: subject 3: left endpoint 4 is above right endpoint "
         "2"},
    };
    for (const Case& c : cases) {
        IntervalSample sample;
        const InputReport report = read_data_text(c.text, "data.txt", SubjectLimit::NONE, &sample);
        EXPECT_EQ(report.status, c.status) << c.text;
        EXPECT_EQ(report.message, c.message) << c.text;
    }
}

}  // namespace

}  // namespace icsaddle
