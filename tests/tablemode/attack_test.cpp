// The table mode against a hostile or careless user, second round: labels and file names that
// are not UTF-8 with --json, two options naming one file in different ways, a report that
// cannot be written to standard output, control bytes in a bad command line, memory limits and
// another user's file in a sticky folder. Each attack is a case with the behaviour it must get:
// the exit status, the message, and what the folder holds afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tablemode/steps.h"
#include "tablemode/tablemode_test_support.h"

namespace icsaddle {

namespace {

namespace fs = std::filesystem;
using namespace tablemode_test;

bool printable_lines(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); });
}

ProgramRun run_in(const ScratchDir& dir, const std::vector<std::string>& args,
                  StandardOutput out = StandardOutput::CAUGHT,
                  ResourceLimit limit = ResourceLimit()) {
    ProgramOptions options;
    options.arguments = args;
    options.standard_output = out;
    options.limit = limit;
    return icsaddle::run_program(dir.work(), ICSADDLE_BINARY, options);
}

struct Attack {
    const char* what;
    std::function<void(const fs::path&)> make;  // the folder's files besides study.csv
    std::vector<std::string> args;
    StandardOutput out;
    ResourceLimit limit;
    int status;
    std::string err;                 // the whole of standard error
    std::vector<std::string> names;  // the folder afterwards
};

void no_files(const fs::path&) {}

void old_csv(const fs::path& f) {
    write_bytes(f / "x.csv", OLD_CSV);
}

TEST(Attacks, EachGetsItsStatusMessageAndFolder) {
    const std::string latin1_table =
        "left,right,group\n,2,M\xE4nner\n1,3,M\xE4nner\n2,NA,Frauen\n1,2,Frauen\n";
    const std::string same = "icsaddle: --csv and --json name the same file: \"x.csv\" and ";
    const std::vector<std::string> study = {"study.csv", "x.csv"};
    const Attack attacks[] = {
        // A label that is not UTF-8 is refused where it first appears; nothing is written.
        {"a Latin-1 label with --json",
         [&](const fs::path& f) { write_bytes(f / "study.csv", latin1_table); },
         {"study.csv", "--json", "out.json"},
         StandardOutput::CAUGHT,
         {},
         1,
         "icsaddle: study.csv, line 2, column 3 \"group\": the group label \"M\\xe4nner\" is not "
         "UTF-8 text (byte 0xE4 at byte 2 of the label); save the file as UTF-8\n",
         {"study.csv"}},
        // Two options that name one file, whatever the spelling: refused before the work.
        {"./x.csv",
         old_csv,
         {"study.csv", "--csv", "x.csv", "--json", "./x.csv"},
         StandardOutput::CAUGHT,
         {},
         2,
         same + "\"./x.csv\"\n",
         study},
        {"sub/../x.csv",
         [](const fs::path& f) {
             old_csv(f);
             fs::create_directory(f / "sub");
         },
         {"study.csv", "--csv", "x.csv", "--json", "sub/../x.csv"},
         StandardOutput::CAUGHT,
         {},
         2,
         same + "\"sub/../x.csv\"\n",
         {"study.csv", "sub", "x.csv"}},
        {"a symbolic link to the other output",
         [](const fs::path& f) {
             old_csv(f);
             fs::create_symlink("x.csv", f / "link");
         },
         {"study.csv", "--csv", "x.csv", "--json", "link"},
         StandardOutput::CAUGHT,
         {},
         2,
         same + "\"link\"\n",
         {"link", "study.csv", "x.csv"}},
        {"a hard link to the other output",
         [](const fs::path& f) {
             old_csv(f);
             fs::create_hard_link(f / "x.csv", f / "hard");
         },
         {"study.csv", "--csv", "x.csv", "--json", "hard"},
         StandardOutput::CAUGHT,
         {},
         2,
         same + "\"hard\"\n",
         {"hard", "study.csv", "x.csv"}},
        {"a link to a file neither has made yet",
         [](const fs::path& f) { fs::create_symlink("x.csv", f / "link"); },
         {"study.csv", "--json", "link", "--curve", "x.csv"},
         StandardOutput::CAUGHT,
         {},
         2,
         "icsaddle: --json and --curve name the same file: \"link\" and \"x.csv\"\n",
         {"link", "study.csv"}},
        // The report is the run's result: its loss is a fault, not a success.
        {"the report to a full device",
         no_files,
         {"study.csv"},
         StandardOutput::FULL_DEVICE,
         {},
         2,
         "icsaddle: cannot write to standard output: No space left on device\n",
         {"study.csv"}},
        {"the report to a closed descriptor",
         no_files,
         {"study.csv"},
         StandardOutput::CLOSED,
         {},
         2,
         "icsaddle: cannot write to standard output: Bad file descriptor\n",
         {"study.csv"}},
        {"the report beyond the file size limit (ulimit -f 1)",
         no_files,
         {"study.csv"},
         StandardOutput::CAUGHT,
         ResourceLimit{RLIMIT_FSIZE, 1024},
         2,
         "icsaddle: cannot write to standard output: File too large\n",
         {"study.csv"}},
        {"the help to a full device",
         no_files,
         {"--help"},
         StandardOutput::FULL_DEVICE,
         {},
         2,
         "icsaddle: cannot write to standard output: No space left on device\n",
         {"study.csv"}},
        // What the user typed comes back escaped: ESC and BEL never reach the terminal.
        {"ESC in --sep",
         no_files,
         {"study.csv", "--sep", "\x1b[2J"},
         StandardOutput::CAUGHT,
         {},
         2,
         "--sep: \\x1b[2J not in {,,;,auto,blanks,comma,semicolon,tab}\n"
         "Run with --help for more information.\n",
         {"study.csv"}},
        {"BEL in --methods",
         no_files,
         {"study.csv", "--methods", "SGE,\a"},
         StandardOutput::CAUGHT,
         {},
         2,
         "--methods: '\\a' is not a method code (SGE, SGL, GM, PPL, LR, FS, SZZ, FH(rho,gamma))\n"
         "Run with --help for more information.\n",
         {"study.csv"}},
        {"an escape sequence in --engine",
         no_files,
         {"study.csv", "--engine", "\x1b]0;x\a"},
         StandardOutput::CAUGHT,
         {},
         2,
         "--engine: \\x1b]0;x\\a not in {auto,classic,fast}\n"
         "Run with --help for more information.\n",
         {"study.csv"}},
        {"an unknown option with control bytes",
         no_files,
         {"study.csv", "--\x1b[31mred"},
         StandardOutput::CAUGHT,
         {},
         2,
         "The following argument was not expected: --\\x1b[31mred\n"
         "Run with --help for more information.\n",
         {"study.csv"}},
    };
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.what);
        ScratchDir dir;
        write_bytes(dir.work() / "study.csv", SMALL_TABLE);
        a.make(dir.work());
        const ProgramRun run = run_in(dir, a.args, a.out, a.limit);
        EXPECT_EQ(0, run.signal) << "ended by a signal (6: an abort)";
        EXPECT_EQ(a.status, run.status);
        EXPECT_EQ(a.err, run.err);
        EXPECT_TRUE(printable_lines(run.err));
        EXPECT_EQ(a.names, names_in(dir.work()));
        if (fs::exists(dir.work() / "x.csv")) {
            EXPECT_EQ(OLD_CSV, read_bytes(dir.work() / "x.csv"));
        }
    }
}

// A file name and a column name that are not UTF-8 go into the JSON document as the diagnostics
// show them (bytes outside printable ASCII as \xHH), and the document is valid JSON.
TEST(Attacks, NamesThatAreNotUtf8AreWrittenEscapedInTheJson) {
    const std::string file = "study\xFF\x1b.csv";
    ScratchDir dir;
    write_bytes(dir.work() / file,
                "left,right,gr\xE4up\n,2,a\n1,3,a\n2,NA,a\n1,2,b\n2,4,b\n3,Inf,b\n");
    const ProgramRun run = run_in(dir, {file, "--group", "gr\xE4up", "--json", "out.json"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("file      study\\xff\\x1b.csv (table"));
    const nlohmann::json document = nlohmann::json::parse(read_bytes(dir.work() / "out.json"));
    EXPECT_EQ("study\\xff\\x1b.csv", document["file"]);
    EXPECT_EQ("gr\\xe4up", document["columns"]["group"]);
    EXPECT_EQ("a", document["groups"][0]["label"]);
}

// Address-space limits from too small to start to enough: each run ends whole, or with "out of
// memory" and exit status 2 wherever memory ran out (the reader of a large table included), or
// fails to start (a signal before main); never with the statuses of a fault of the input (1) or
// of the numbers (3), and the earlier file stays as it was.
TEST(Attacks, OutOfMemoryIsStatusTwoWhereverItStrikes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#endif
    constexpr rlim_t FIRST_LIMIT = 4 << 20;
    constexpr rlim_t LAST_LIMIT = 40 << 20;
    constexpr rlim_t STEP = 1 << 20;
    std::string table = "left,right,group\n";
    for (int i = 0; i < 40000; ++i) {
        table += std::to_string(1 + i % 50) + "," + std::to_string(2 + i % 50 + i % 7) + "," +
                 (i % 2 == 0 ? "control" : "treated") + "\n";
    }
    int out_of_memory = 0;
    int whole = 0;
    for (rlim_t limit = FIRST_LIMIT; limit <= LAST_LIMIT; limit += STEP) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ScratchDir dir;
        write_bytes(dir.work() / "study.csv", table);
        write_bytes(dir.work() / "x.csv", OLD_CSV);
        const ProgramRun run = run_in(dir, {"study.csv", "--methods", "SGL", "--csv", "x.csv"},
                                      StandardOutput::CAUGHT, ResourceLimit{RLIMIT_AS, limit});
        if (run.status == EXIT_STATUS_OK) {
            ++whole;
            EXPECT_NE(OLD_CSV, read_bytes(dir.work() / "x.csv"));
            continue;
        }
        EXPECT_EQ(OLD_CSV, read_bytes(dir.work() / "x.csv"));
        if (run.signal != 0) continue;
        EXPECT_EQ(EXIT_STATUS_OUTPUT_FAULT, run.status) << run.err;
        EXPECT_EQ("icsaddle: out of memory\n", run.err);
        ++out_of_memory;
    }
    EXPECT_GT(out_of_memory, 0);
    EXPECT_GT(whole, 0);
}

// Another user's writable file in a sticky folder (as in /tmp): only its owner may replace it,
// so the run is refused before the work instead of failing at the final rename.
TEST(Attacks, AnotherUsersFileInAStickyFolderIsRefusedBeforeTheWork) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may make another user's file";
    if (!unprivileged_can_run(ICSADDLE_BINARY)) GTEST_SKIP() << "the program is out of reach";
    constexpr uid_t OTHER_USER = 65533;
    ScratchDir dir;
    write_bytes(dir.work() / "study.csv", SMALL_TABLE);
    const fs::path shared = dir.work() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    write_bytes(shared / "x.csv", OLD_CSV);
    ASSERT_EQ(0, chown((shared / "x.csv").c_str(), OTHER_USER, OTHER_USER));
    ASSERT_EQ(0, chmod((shared / "x.csv").c_str(), 0666));
    ProgramOptions options;
    options.arguments = {"study.csv", "--csv", "shared/x.csv"};
    options.unprivileged = true;
    const ProgramRun run = icsaddle::run_program(dir.work(), ICSADDLE_BINARY, options);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(
        "icsaddle: cannot replace \"shared/x.csv\": Operation not permitted (the file belongs to "
        "another user, and in its folder \"shared\", which has the sticky bit, only the file's "
        "owner may replace it)\n",
        run.err);
    EXPECT_EQ(OLD_CSV, read_bytes(shared / "x.csv"));
    EXPECT_EQ(std::vector<std::string>{"x.csv"}, names_in(shared));
}

}  // namespace

}  // namespace icsaddle
