// The table mode as a program: the command line (accepted forms, help, version, every kind of
// bad command line with exit status 2), faults of the input (exit 1, the file, line and column
// named, nothing written) and of the outputs (exit 2), and the classic layout without the
// classic capacity.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "reference/sample_generators.h"
#include "tablemode/steps.h"
#include "tablemode/tablemode_test_support.h"

namespace icsaddle {

namespace {

using namespace tablemode_test;

// Checks the program at two levels. The command line is first parsed in process, where the
// resulting options can be read field by field; after that the built binary runs in a scratch
// folder and is judged by its exit status, its two output streams and the files it leaves. Most
// tests walk a table of cases, giving each its own folder so that no file carries over, and
// compare messages as text, so rewording a message in the program means editing the case that
// quotes it. The small table below serves wherever the data must be acceptable and the fault lies
// elsewhere.
const std::string SMALL_TABLE = "left,right,group\n,2,a\n1,3,a\n2,NA,a\n1,2,b\n2,4,b\n3,Inf,b\n";

// Calls the parser as main would, with the program name put in front of `args`. `options` is not
// reset here, so a caller that checks defaults must pass a fresh object.
CommandLineStatus parse(const std::vector<std::string>& args, TableModeOptions* options,
                        std::string* text) {
    std::vector<const char*> argv = {"icsaddle"};
    // The pointers borrow from `args`, which stays alive and unchanged until the parser returns.
    // No null pointer ends the array; the count alone bounds it.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return parse_table_mode_command_line(static_cast<int>(argv.size()), argv.data(), options, text);
}

TEST(CommandLine, AcceptedForms) {
    TableModeOptions o;
    std::string text;
    // One line mixes the spellings that must be equal: a value after a blank or after "=", and
    // names in either case (lr, Classic, LESS). It is an ASSERT because the field checks below
    // mean nothing after a failed parse.
    ASSERT_EQ(parse({"study.tsv",
                     "--methods",
                     "lr,SGE",
                     "--methods=GM",
                     "--engine",
                     "Classic",
                     "--permutation=mc",
                     "--samples",
                     "250",
                     "--seed",
                     "18446744073709551615",
                     "--exact-limit",
                     "0",
                     "--alternative",
                     "LESS",
                     "--first",
                     "treated",
                     "--sep",
                     "tab",
                     "--left",
                     "L0",
                     "--right=R0",
                     "--group",
                     "arm",
                     "--csv",
                     "a.csv",
                     "--json",
                     "a.json",
                     "--curve",
                     "c.csv",
                     "--estimate",
                     "--level",
                     ".9"},
                    &o, &text),
              CommandLineStatus::OK)
        << text;
    EXPECT_EQ(o.file, "study.tsv");
    // A repeated --methods adds to the list instead of replacing it, and the order is that of the
    // command line: "lr,SGE" and then "GM" give LR, SGE, GM.
    EXPECT_EQ(o.methods, (std::vector<int>{METHOD_LR, METHOD_SGE, METHOD_GM}));
    EXPECT_EQ(o.engine, Engine::CLASSIC);
    EXPECT_EQ(o.permutation, PermutationMode::MONTE_CARLO);
    EXPECT_EQ(o.samples, 250u);
    // 2^64 - 1, the largest seed accepted. Reading it through a signed 64-bit integer or a double
    // would not give this value back.
    EXPECT_EQ(o.seed, 18446744073709551615ULL);
    // Zero is a legal limit here, whereas --samples starts at 1.
    EXPECT_EQ(o.exact_limit, 0u);
    EXPECT_EQ(o.alternative, Alternative::LESS);
    EXPECT_EQ(o.table.first_label, "treated");
    EXPECT_EQ(o.table.separator, Separator::TAB);
    EXPECT_EQ(o.table.left_column, "L0");
    EXPECT_EQ(o.table.right_column, "R0");
    EXPECT_EQ(o.table.group_column, "arm");
    EXPECT_EQ(o.csv_path, "a.csv");
    EXPECT_EQ(o.json_path, "a.json");
    EXPECT_EQ(o.curve_path, "c.csv");
    EXPECT_EQ(o.time_ratio.request, TimeRatioRequest::ALWAYS);
    // Exact comparison is intended: ".9", with no digit before the point, must give the same
    // double as the literal 0.9.
    EXPECT_EQ(o.time_ratio.level, 0.9);

    // Three parses cover the three states of the estimate request: --estimate above gives ALWAYS,
    // no option gives AUTO, and --no-estimate gives NEVER. The defaults are read after a parse, so
    // they hold for a real command line and not just for a newly built object.
    TableModeOptions defaults;
    ASSERT_EQ(parse({"study.csv"}, &defaults, &text), CommandLineStatus::OK);
    EXPECT_EQ(defaults.time_ratio.request, TimeRatioRequest::AUTO);
    EXPECT_EQ(defaults.time_ratio.level, TIME_RATIO_DEFAULT_LEVEL);
    TableModeOptions none;
    ASSERT_EQ(parse({"study.csv", "--no-estimate"}, &none, &text), CommandLineStatus::OK);
    EXPECT_EQ(none.time_ratio.request, TimeRatioRequest::NEVER);
    // An empty list is how the options record that no --methods was given.
    EXPECT_TRUE(defaults.methods.empty());
    EXPECT_EQ(defaults.engine, Engine::AUTO);
    EXPECT_EQ(defaults.permutation, PermutationMode::NONE);
    EXPECT_EQ(defaults.alternative, Alternative::TWO_SIDED);
    EXPECT_EQ(defaults.table.separator, Separator::AUTO);
    // The exact limit also bounds the exact law that stands in for a failed approximation, so
    // it is accepted without --permutation.
    TableModeOptions limited;
    // The counterpart is --samples, which the next test expects to be refused when --permutation
    // is absent.
    ASSERT_EQ(
        parse({"study.csv", "--exact-limit", "5000", "--alternative", "greater"}, &limited, &text),
        CommandLineStatus::OK)
        << text;
    EXPECT_EQ(limited.exact_limit, 5000u);
    EXPECT_EQ(limited.alternative, Alternative::GREATER);
    // A separator can be given as a word or as the character itself, and "BLANKS" shows that case
    // is ignored for the word.
    const std::pair<const char*, Separator> separators[] = {{",", Separator::COMMA},
                                                            {"semicolon", Separator::SEMICOLON},
                                                            {";", Separator::SEMICOLON},
                                                            {"BLANKS", Separator::BLANKS}};
    for (const auto& [name, separator] : separators) {
        // A new object each turn, so that a separator left by the previous turn cannot satisfy the
        // check.
        TableModeOptions o2;
        ASSERT_EQ(parse({"f", "--sep", name}, &o2, &text), CommandLineStatus::OK) << name;
        EXPECT_EQ(o2.table.separator, separator) << name;
    }
}

TEST(CommandLine, BadCommandLinesExitWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the first line of standard error
    };
    // The cases cover unknown and missing arguments, values outside a set or range, and options
    // that need or exclude one another. For methods, a comma inside parentheses does not split the
    // list, and case, blanks and the spelling of a number do not make a new method: "FH(1,
    // 0),fh(1,0.0)" is two entries naming one method, and the message quotes the second as typed.
    // Ranges are tried at their edges: 0 samples where 1 is the least, and level 1 where the
    // bounds themselves are excluded.
    const Case cases[] = {
        {{"--frobnicate", "study.csv"}, "The following argument was not expected: --frobnicate"},
        {{"study.csv", "other.csv"}, "The following argument was not expected: other.csv"},
        {{"--csv", "out.csv"}, "FILE is required"},
        {{"study.csv", "--csv"}, "--csv: 1 required FILE missing"},
        {{"study.csv", "--methods", "SGE,XYZ"},
         "--methods: 'XYZ' is not a method code (SGE, SGL, GM, PPL, LR, FS, SZZ, FH(rho,gamma))"},
        {{"study.csv", "--methods", "FH(1,-0.5)"},
         "--methods: 'FH(1,-0.5)' is not a method code (SGE, SGL, GM, PPL, LR, FS, SZZ, "
         "FH(rho,gamma))"},
        {{"study.csv", "--methods", "FH(1, 0),fh(1,0.0)"},
         "--methods: method 'fh(1,0.0)' is named twice"},
        {{"study.csv", "--methods", "LR,lr"}, "--methods: method 'lr' is named twice"},
        {{"study.csv", "--engine", "turbo"}, "--engine: turbo not in {auto,classic,fast}"},
        {{"study.csv", "--permutation", "all"}, "--permutation: all not in {auto,exact,mc}"},
        {{"study.csv", "--samples", "10"}, "--samples requires --permutation"},
        {{"study.csv", "--permutation", "mc", "--samples", "0"},
         "--samples: '0' is not a decimal INTEGER in [1, 1000000000000000000]"},
        {{"study.csv", "--permutation", "mc", "--seed", "-1"},
         "--seed: '-1' is not a decimal INTEGER in [0, 18446744073709551615]"},
        {{"study.csv", "--permutation", "exact", "--exact-limit", "1e6"},
         "--exact-limit: '1e6' is not a decimal INTEGER in [0, 1000000000000000000]"},
        {{"study.csv", "--alternative", "two.sided"},
         "--alternative: two.sided not in {greater,less,two-sided}"},
        {{"study.csv", "--trend", "--trend-scores", "a=1,b=high"},
         "--trend-scores: the score 'high' of label 'b' is not a number"},
        {{"study.csv", "--trend", "--trend-scores", "a=1,b"},
         "--trend-scores: 'b' is not LABEL=VALUE"},
        {{"study.csv", "--trend-scores", "a=1,b=2"}, "--trend-scores requires --trend"},
        {{"study.csv", "--saddlepoint", "discrete"},
         "--saddlepoint: discrete not in {continuous,lattice}"},
        {{"study.csv", "--sep", "pipe"},
         "--sep: pipe not in {,,;,auto,blanks,comma,semicolon,tab}"},
        {{"study.csv", "--level", "95"},
         "--level: '95' is not a decimal number between 0 and 1 (such as 0.95)"},
        {{"study.csv", "--level", "1"},
         "--level: '1' is not a decimal number between 0 and 1 (such as 0.95)"},
        {{"study.csv", "--level", "0.9x"},
         "--level: '0.9x' is not a decimal number between 0 and 1 (such as 0.95)"},
        {{"study.csv", "--level", "nan"},
         "--level: 'nan' is not a decimal number between 0 and 1 (such as 0.95)"},
        {{"study.csv", "--estimate", "--no-estimate"}, "--estimate excludes --no-estimate"},
        {{"study.csv", "--no-estimate", "--level", "0.9"}, "--no-estimate excludes --level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        // The input exists and is readable, so a status of 2 comes from the command line and not
        // from the data; an absent file would give 1.
        write_bytes(dir.work() / "study.csv", SMALL_TABLE);
        const ProgramRun run = run_program(dir, ICSADDLE_BINARY, c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // The first line must match in full, while the rest is only searched for the pointer to
        // --help. With no newline at all, find gives npos and substr takes the whole text, so the
        // comparison still works.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.message);
        EXPECT_NE(run.err.find("Run with --help"), std::string::npos);
        // This matters for the case that gives --csv out.csv without an input file: the output
        // must not be created before the line has been found bad.
        EXPECT_FALSE(std::filesystem::exists(dir.work() / "out.csv"));
    }
}

TEST(CommandLine, HelpAndVersion) {
    ScratchDir dir;
    const ProgramRun help = run_program(dir, ICSADDLE_BINARY, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Only fragments are looked for, so the help text can be rearranged or extended without
    // touching this test, as long as these pieces stay whole.
    for (const char* part :
         {"Usage: icsaddle [OPTIONS] FILE", "--permutation exact|mc", "--methods", "--curve FILE",
          "--level P", "--no-estimate", "theta > 1: the first group's times are longer",
          "Exit status: 0 ok; 1 a fault",
          "2 an output file cannot be written, or a bad command line"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    // --help wins over the rest of the line, even a bad option.
    EXPECT_EQ(run_program(dir, ICSADDLE_BINARY, {"study.csv", "--bogus", "-h"}).out, help.out);
    // The version goes to standard output as a single line, with nothing before the name or after
    // the newline.
    const ProgramRun version = run_program(dir, ICSADDLE_BINARY, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("icsaddle ") + ICSADDLE_VERSION + "\n");
}

// Output files that exist before a failed run: they must be left as they were.
void write_old_outputs(const ScratchDir& dir) {
    // The names must be those that the fault test passes to --csv and --json. curves.csv is left
    // out on purpose, so that one run shows both that an existing file keeps its bytes and that a
    // new one is not created.
    write_bytes(dir.work() / "methods.csv", "old csv");
    write_bytes(dir.work() / "study.json", "old json");
}

// To be called after the program has run in a folder prepared by write_old_outputs; without that
// preparation the two content checks have nothing to compare.
void expect_old_outputs(const ScratchDir& dir) {
    EXPECT_EQ(read_bytes(dir.work() / "methods.csv"), "old csv");
    EXPECT_EQ(read_bytes(dir.work() / "study.json"), "old json");
    EXPECT_FALSE(std::filesystem::exists(dir.work() / "curves.csv"));
}

TEST(Program, InputFaultsNameTheLineAndColumnAndWriteNothing) {
    struct Case {
        std::string what;
        // The full text of study.csv for the case, header included where the layout has one.
        std::string table;
        // Added after the arguments shared by the cases.
        std::vector<std::string> options;
        // A fragment that may stand anywhere in standard error; the start of the message is
        // checked separately.
        std::string message;
    };
    const Case cases[] = {
        {"left above right",
         "left,right,group\n1,2,a\n5,3,a\n1,2,b\n",
         {},
         "line 3, column 2 \"right\""},
        {"--first with three labels",
         "left,right,group\n1,2,a\n1,3,b\n2,4,c\n",
         {"--first", "b"},
         "column 3 \"group\": a first group \"b\" names the summed group of a two-group test"},
        {"--control naming no group",
         "left,right,group\n1,2,a\n1,3,b\n2,4,c\n",
         {"--control", "d"},
         "--control names no group: \"d\"; the groups are \"a\", \"b\", \"c\""},
        {"--trend-scores leaving a group out",
         "left,right,group\n1,2,a\n1,3,b\n2,4,c\n",
         {"--trend", "--trend-scores", "a=1,c=3"},
         "--trend-scores gives no score to the group \"b\""},
        {"--trend-scores naming no group",
         "left,right,group\n1,2,a\n1,3,b\n2,4,c\n",
         {"--trend", "--trend-scores", "a=1,b=2,c=3,x=4"},
         "--trend-scores names no group: \"x\""},
        {"too few fields", "left,right,group\n1,2,a\n1,3\n2,4,b\n", {}, "line 3"},
        {"a negative time", "left,right,group\n1,2,a\n-1,3,b\n", {}, "line 3, column 1"},
        {"no such column", SMALL_TABLE, {"--group", "arm"}, "arm"},
        {"no such first label", SMALL_TABLE, {"--first", "c"}, "\"c\""},
        {"classic layout, n1 beyond n", "3\n4\n0 2 1\n1 3 0\n2 1000 1\n", {}, "line 2"},
        {"classic layout, one group only", "2\n0\n0 2 0\n1 3 0\n", {}, "only group 0"},
        {"a missing stratum",
         "left,right,group,site\n1,2,a,x\n1,3,b,\n",
         {"--strata", "site"},
         "line 3, column 4 \"site\": no stratum"},
        {"no strata column", SMALL_TABLE, {"--strata", "site"}, "no column for the strata"},
        {"no stratum with both groups",
         "left,right,group,site\n1,2,a,x\n1,3,b,y\n2,3,a,x\n",
         {"--strata", "site"},
         "no stratum holds subjects of both groups"},
        // Strata take two groups only: three labels were run as the first label against the
        // other two pooled, and a trend was dropped without a word.
        {"strata with three groups",
         "left,right,group,site\n1,2,a,x\n1,3,b,x\n2,4,c,x\n2,3,a,y\n1,4,b,y\n3,5,c,y\n",
         {"--strata", "site"},
         "strata and a test of groups as a whole (three or more groups, or a trend) do not go "
         "together"},
        {"strata with a trend",
         "left,right,group,site\n1,2,a,x\n1,3,b,x\n2,3,a,y\n1,4,b,y\n",
         {"--strata", "site", "--trend"},
         "strata and a test of groups as a whole (three or more groups, or a trend) do not go "
         "together"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_bytes(dir.work() / "study.csv", c.table);
        write_old_outputs(dir);
        // Three outputs are requested in every case, so a fault has to be found before the first
        // of them is opened for writing; opening one early would empty or create a file.
        std::vector<std::string> args = {"study.csv",  "--csv",   "methods.csv", "--json",
                                         "study.json", "--curve", "curves.csv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramRun run = run_program(dir, ICSADDLE_BINARY, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // A search by rfind from position 0 can match only at the start, so this is a prefix test:
        // the message must open with the program and the input file.
        EXPECT_EQ(run.err.rfind("icsaddle: study.csv", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        expect_old_outputs(dir);
    }
    // The last two runs use a folder without study.csv and compare the whole message, including
    // the system's own wording of the error.
    ScratchDir dir;
    const ProgramRun missing = run_program(dir, ICSADDLE_BINARY, {"absent.csv"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "icsaddle: absent.csv: cannot open: No such file or directory\n");
    // A directory is reported as a failure to read, not to open, unlike the absent file above.
    const ProgramRun folder = run_program(dir, ICSADDLE_BINARY, {"."});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "icsaddle: .: cannot read: Is a directory\n");
}

TEST(Program, OutputFaults) {
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string message;
    };
    // These messages are compared whole, final newline included. The third case is refused
    // although neither option is wrong alone: the second output would replace the first.
    const Case cases[] = {
        {"the input file",
         {"study.csv", "--csv", "study.csv"},
         "icsaddle: cannot write \"study.csv\": it is the same file as \"study.csv\", which is "
         "never written over\n"},
        {"a folder",
         {"study.csv", "--json", "."},
         "icsaddle: cannot create \".\": Is a directory\n"},
        {"two options, one file",
         {"study.csv", "--csv", "x.csv", "--curve", "x.csv"},
         "icsaddle: --csv and --curve name the same file \"x.csv\"\n"},
        {"a missing folder",
         {"study.csv", "--csv", "no/such/folder.csv"},
         "icsaddle: cannot create \"no/such/folder.csv\": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_bytes(dir.work() / "study.csv", SMALL_TABLE);
        const ProgramRun run = run_program(dir, ICSADDLE_BINARY, c.args);
        // A fault of an output gives 2, where a fault of the input gives 1.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.message);
        // Decisive for the first case, where --csv names the input itself: the refusal must come
        // before the file is touched.
        EXPECT_EQ(read_bytes(dir.work() / "study.csv"), SMALL_TABLE);
        EXPECT_FALSE(std::filesystem::exists(dir.work() / "x.csv"));
    }
}

// Permutation counts that would run for years, or need more memory than a law may have, are
// refused before they start, with the estimate and the ways around it; nothing is written.
TEST(Program, PermutationRunsBeyondTheLimitsAreRefusedBeforeTheyStart) {
    struct Case {
        std::string what;
        std::string table;
        std::vector<std::string> args;
        // The message is matched in two pieces, `start` at its beginning and `middle` further on.
        // The estimate printed between them is left unchecked, so a change in the program's cost
        // estimate does not break the test.
        std::string start;
        std::string middle;
    };
    // 62 subjects with 31 in one group give C(62, 31), about 4.65e17 assignments. That is below
    // the --exact-limit of 10^18 passed with it, so the count is allowed and the estimated time is
    // what refuses the run.
    const std::string real_scores =
        table_text(generate_sample(SampleKind::INSPECTION_TIMES, 62, 31, 5));
    // Large enough that the exact law of the GM scores meets the memory limit rather than the time
    // limit.
    const std::string many =
        table_text(generate_sample(SampleKind::INSPECTION_TIMES, 3000, 1500, 5));
    // Joined to `middle` before the search, so the limit and the advice must follow each other
    // without a gap, up to the final newline.
    const std::string advice =
        "; use --permutation auto (exact only where it is quick) or mc, fewer --samples, or "
        "--long-run to run a long one anyway\n";
    // The tables of the three Monte Carlo cases have six subjects each, so the 10^18 draws alone
    // make the run long. The plain test prints that count as 1e+18, while the tests with strata
    // and with three groups print it in full, and the expected texts keep this difference.
    const Case cases[] = {
        {"every assignment of 62 subjects' real scores",
         real_scores,
         {"--permutation", "exact", "--exact-limit", "1000000000000000000"},
         "icsaddle: --permutation exact: the enumeration of C(62, 31) = 4.65e+17 assignments "
         "would take about ",
         " years, more than the limit of 1 hour for a run"},
        {"10^18 draws",
         SMALL_TABLE,
         {"--permutation", "mc", "--samples", "1000000000000000000"},
         "icsaddle: --permutation mc: 1e+18 Monte Carlo draws would take about ",
         " years, more than the limit of 1 hour for a run"},
        {"10^18 draws within strata",
         "left,right,group,site\n,2,a,x\n1,3,a,x\n2,NA,b,x\n1,2,b,x\n2,4,a,y\n3,Inf,b,y\n",
         {"--strata", "site", "--permutation", "mc", "--samples", "1000000000000000000"},
         "icsaddle: --permutation mc: 1000000000000000000 Monte Carlo draws within the strata "
         "would take about ",
         " years, more than the limit of 1 hour for a run"},
        {"10^18 draws of three groups",
         "left,right,group\n,2,a\n1,3,a\n2,NA,b\n1,2,b\n2,4,c\n3,Inf,c\n",
         {"--permutation", "mc", "--samples", "1000000000000000000"},
         "icsaddle: --permutation mc: 1000000000000000000 Monte Carlo draws of the groups would "
         "take about ",
         " years, more than the limit of 1 hour for a run"},
        {"the law of 3000 subjects' GM scores",
         many,
         {"--permutation", "exact", "--methods", "GM"},
         "icsaddle: --permutation exact: the exact permutation law would need about ",
         " MiB of memory, more than the limit of 8192 MiB, which no long run lifts"},
    };
    // A refusal for memory is not lifted by a long run, and its advice does not offer one.
    const std::string memory_advice =
        "; use --permutation auto (exact only where it is quick) or mc\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_bytes(dir.work() / "study.csv", c.table);
        // An output is requested each time, so that the check for x.csv at the end can show that
        // the refusal came before any writing.
        std::vector<std::string> args = {"study.csv", "--csv", "x.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = run_program(dir, ICSADDLE_BINARY, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(c.start, 0), 0u) << run.err;
        // The kind of refusal is read from the expected text itself. Rewording that phrase in the
        // case table without changing it here would select the wrong advice.
        const bool for_memory = c.middle.find("no long run lifts") != std::string::npos;
        EXPECT_NE(run.err.find(c.middle + (for_memory ? memory_advice : advice)), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir.work() / "x.csv"));
    }
}

// A classic-layout file of more than 1000 subjects: the table mode reads it, the classic mode
// keeps its capacity.
TEST(Program, ClassicLayoutBeyondTheClassicCapacity) {
    const int n = 1200;
    // The first two lines of the classic layout: the number of subjects, then the size of group 1.
    // The 600 must agree with the rows written below.
    std::string text = std::to_string(n) + "\n600\n";
    for (int i = 0; i < n; ++i) {
        const int month = 1 + i % 37;
        // Each fifth row gets 1000 as its second field, the others month + 3, and even rows belong
        // to group 1. So i = 0 gives "1 1000 1" and i = 1 gives "2 5 0"; over 1200 rows, 600 fall
        // in group 1, as the second line states.
        text += std::to_string(month) + " " + (i % 5 == 0 ? "1000" : std::to_string(month + 3)) +
                " " + (i % 2 == 0 ? "1" : "0") + "\n";
    }
    ScratchDir dir;
    write_bytes(dir.data(), text);
    // Naming the file and a method selects the table mode, which has to recognise the layout
    // without being told.
    const ProgramRun table = run_program(dir, ICSADDLE_BINARY, {"data.txt", "--methods", "LR"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("classic layout"), std::string::npos);
    // With no --first given, "1" is the first group, which fixes the sign of the statistic
    // compared further down.
    EXPECT_NE(table.out.find("subjects  1200; the statistic sums the scores of the first group, "
                             "\"1\"\n"),
              std::string::npos);
    EXPECT_NE(table.out.find("\n\"1\" (first)  600  "), std::string::npos);
    // The same folder and data, run without arguments, which is the classic mode; it must refuse
    // 1200 subjects instead of cutting them down.
    const ProgramRun classic = run_program(dir);
    EXPECT_EQ(classic.status, 1);
    EXPECT_NE(classic.err.find("2 <= n <= 1000 is required"), std::string::npos);

    // --first 0 sums the other group's scores: GM's scores are whole numbers that sum to 0,
    // so the statistic changes its sign exactly.
    const auto statistic = [&dir](const std::string& first) {
        // Both calls write the same o.csv, so the value has to be read before the next run
        // replaces the file. The status check tells a failed run apart from a wrong number.
        const ProgramRun run =
            run_program(dir, ICSADDLE_BINARY,
                        {"data.txt", "--first", first, "--methods", "GM", "--csv", "o.csv"});
        EXPECT_EQ(run.status, 0) << run.err;
        return number_of(csv_records(read_bytes(dir.work() / "o.csv")).at(0).at("statistic"));
    };
    const double one = statistic("1");
    EXPECT_EQ(statistic("0"), -one);
    // Without this the sign check could pass emptily, since 0.0 equals -0.0.
    EXPECT_NE(one, 0.0);
}

}  // namespace

}  // namespace icsaddle
