// The command line: accepted forms, and every kind of bad option (exit status 2, usage text).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "icperm/icperm.h"

namespace icsaddle {

namespace {

// The pointers point into `args`, which must outlive the result.
std::vector<const char*> argv_of(const std::vector<std::string>& args) {
    // The program name takes slot 0, as in main, so argv.size() is the argc to pass. No null
    // pointer closes the array: a callee has to stop at argc.
    std::vector<const char*> argv = {"icperm"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return argv;
}

// Mixes the two ways to give a value, "--name value" and "--name=value", with bare flags in one
// command line, then parses an empty one for the defaults.
TEST(Options, AcceptedForms) {
    const std::vector<std::string> args = {
        "--data",        "in.txt",     "--output=out.csv",
        "--samples",     "250",        "--seed=18446744073709551615",
        "--exact-limit", "0",          "--csv",
        "--samples=7",   "--long-run", "--quiet"};
    const std::vector<const char*> argv = argv_of(args);
    IcpermOptions options;
    std::string message;
    // ASSERT rather than EXPECT: after a failed parse the fields checked below would say nothing.
    ASSERT_EQ(parse_icperm_options(static_cast<int>(argv.size()), argv.data(), &options, &message),
              OptionStatus::OK);
    EXPECT_EQ(options.data_path, "in.txt");
    EXPECT_EQ(options.output_path, "out.csv");
    EXPECT_EQ(options.samples, 7u);  // the last of a repeated option
    // 2^64 - 1, the largest seed. A parse by way of a signed 64-bit integer or a double could not
    // give it back exactly; one more, 18446744073709551616, is among the refused cases below.
    EXPECT_EQ(options.seed, 18446744073709551615ULL);
    EXPECT_EQ(options.exact_limit, 0u);
    EXPECT_TRUE(options.csv);
    EXPECT_TRUE(options.long_run);
    EXPECT_TRUE(options.quiet);

    // A fresh object, so that values set by the first parse cannot pass for defaults.
    IcpermOptions defaults;
    // The temporary argument list ends with this statement, which is harmless here: it is empty,
    // and the one pointer kept is to the literal "icperm".
    const std::vector<const char*> none = argv_of({});
    ASSERT_EQ(parse_icperm_options(1, none.data(), &defaults, &message), OptionStatus::OK);
    EXPECT_EQ(defaults.data_path, "data.txt");
    EXPECT_EQ(defaults.output_path, "permutation.txt");
    EXPECT_EQ(defaults.samples, 1000000u);
    EXPECT_EQ(defaults.exact_limit, 10000000u);
    EXPECT_FALSE(defaults.csv);
    EXPECT_FALSE(defaults.long_run);
    EXPECT_FALSE(defaults.quiet);
}

// Goes through run_icperm, not the parser alone, so that the exit status and the text on both
// streams are checked together.
TEST(Options, BadOptionsExitWithUsage) {
    struct Case {
        std::vector<std::string> args;
        // The start of the expected error text, without the "icperm: " prefix; it also labels the
        // case in a failure report.
        std::string message;
    };
    // The messages are those of the command-line library, with the range check of a count.
    const Case cases[] = {
        {{"--frobnicate"}, "The following argument was not expected: --frobnicate"},
        {{"-s", "5"}, "The following arguments were not expected: 5 -s"},
        {{"data.txt"}, "The following argument was not expected: data.txt"},
        {{"--samples"}, "--samples: 1 required N missing"},
        {{"--samples", "0"},
         "--samples: needs a decimal integer from 1 to 1000000000000000000, not '0'"},
        // The ranges start where the option's accepted values start: --samples rejects 0.
        {{"--samples", "-5"},
         "--samples: needs a decimal integer from 1 to 1000000000000000000, not '-5'"},
        {{"--samples=1e6"},
         "--samples: needs a decimal integer from 1 to 1000000000000000000, not '1e6'"},
        {{"--seed", "18446744073709551616"},
         "--seed: needs a decimal integer from 0 to 18446744073709551615, not "
         "'18446744073709551616'"},
        {{"--exact-limit", " 5"},
         "--exact-limit: needs a decimal integer from 0 to 1000000000000000000, not ' 5'"},
        {{"--data="}, "--data: 1 required FILE missing"},
        {{"--csv=yes"}, "csv was given a disallowed flag override"},
        {{"--long-run=yes"}, "long-run was given a disallowed flag override"},
        // Bytes of the command line reach the terminal as escapes only.
        {{"--\x1b[2J"}, "The following argument was not expected: --\\x1b[2J"},
        {{"--samples", "1\n0"},
         "--samples: needs a decimal integer from 1 to 1000000000000000000, not '1\\n0'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::vector<const char*> argv = argv_of(c.args);
        // New streams for each case, so text from an earlier one cannot satisfy a later check.
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(run_icperm(static_cast<int>(argv.size()), argv.data(), out, err, false),
                  EXIT_STATUS_USAGE);
        EXPECT_EQ(out.str(), "");
        const std::string text = err.str();
        // rfind from position 0 can match only at the very start, so 0 means that the text begins
        // with the message; what follows it is left open.
        EXPECT_EQ(text.rfind("icperm: " + c.message, 0), 0u) << text;
        EXPECT_NE(text.find(icperm_usage()), std::string::npos);
    }
}

// Either flag wins over the rest of the line: the unknown --bogus after it would by itself end in
// a usage error.
TEST(Options, HelpAndVersionOnStandardOutput) {
    // A std::string, not a const char*, so that the == below compares characters, not addresses.
    for (const std::string flag : {"--help", "--version"}) {
        const std::vector<std::string> args = {"--samples", "9", flag, "--bogus"};
        const std::vector<const char*> argv = argv_of(args);
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(run_icperm(static_cast<int>(argv.size()), argv.data(), out, err, false),
                  EXIT_STATUS_OK);
        EXPECT_EQ(err.str(), "");
        // Whole-text equality: nothing may come before or after the usage text or the single
        // version line.
        EXPECT_EQ(out.str(), flag == "--help" ? icperm_usage()
                                              : std::string("icperm ") + ICPERM_VERSION + "\n");
    }
}

}  // namespace

}  // namespace icsaddle
