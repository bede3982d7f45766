// Faults of the environment that only permissions produce: a folder where "result.txt" cannot be
// created, a "result.txt" that cannot be replaced, a "data.txt" that cannot be read. Root passes
// every permission check, and CI runs as root, so there the program is run as the unprivileged
// user nobody; as any other user it runs as that user, whom the modes bind as well.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "reference/program_run.h"

namespace icsaddle {

namespace {

const char* const example_sample = "4\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n";
const char* const EARLIER_RESULT = "an earlier result\r\n";

void write_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
    write_file_bytes(path, bytes);
    chmod(path.c_str(), mode);
}

struct Case {
    const char* what;
    mode_t folder_mode;
    mode_t data_mode;
    bool earlier_result;  // a "result.txt" (mode 0444) is there before the run
    int status;
    std::string diagnostic;
};

TEST(EnvironmentFault, PermissionsThatStopTheRun) {
    if (!unprivileged_can_run(ICSADDLE_BINARY)) {
        GTEST_SKIP() << "the unprivileged user cannot run " << ICSADDLE_BINARY;
    }
    ProgramOptions as_nobody;
    as_nobody.unprivileged = true;
    const Case cases[] = {
        {"read-only folder", 0555, 0644, false, 2,
         "icsaddle: cannot create \"result.txt\": Permission denied\n"},
        {"read-only folder and result file", 0555, 0644, true, 2,
         "icsaddle: cannot create \"result.txt\": Permission denied\n"},
        {"read-only result file in a writable folder", 0777, 0644, true, 2,
         "icsaddle: cannot create \"result.txt\": Permission denied\n"},
        {"unreadable data file", 0777, 0000, true, 1,
         "icsaddle: data.txt: cannot open: Permission denied\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        const std::filesystem::path folder = scratch.work();
        const std::filesystem::path data = folder / "data.txt";
        const std::filesystem::path result = folder / "result.txt";
        write_file(data, example_sample, c.data_mode);
        if (c.earlier_result) write_file(result, EARLIER_RESULT, 0444);
        chmod(folder.c_str(), c.folder_mode);

        const ProgramRun outcome = run_program(folder, ICSADDLE_BINARY, as_nobody);
        chmod(folder.c_str(), 0700);
        chmod(data.c_str(), 0600);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.diagnostic);
        EXPECT_EQ(read_file_bytes(data), example_sample);
        struct stat info;
        if (c.earlier_result) {
            EXPECT_EQ(read_file_bytes(result), EARLIER_RESULT);
        } else {
            EXPECT_NE(stat(result.c_str(), &info), 0) << "result.txt was created";
        }
    }
}

// A "data.txt" that is no regular file: a named pipe without a writer blocks the opening of the
// file for ever, and a link to /dev/zero gives bytes without end, so the whole-file read grows
// until memory runs out. Both must be rejected at once as faults of the data file.
TEST(EnvironmentFault, DataFileThatIsNoRegularFile) {
    // Longer than any run of this small input; the guard only ends a hang.
    ProgramOptions guarded;
    guarded.guard_seconds = 20;
    struct Special {
        const char* what;
        bool pipe;  // a named pipe, else a link to /dev/zero
    };
    const Special cases[] = {
        {"named pipe", true},
        {"link to /dev/zero", false},
    };
    for (const Special& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        const std::filesystem::path data = scratch.work() / "data.txt";
        const std::filesystem::path result = scratch.work() / "result.txt";
        write_file(result, EARLIER_RESULT, 0644);
        if (c.pipe) {
            ASSERT_EQ(mkfifo(data.c_str(), 0644), 0);
        } else {
            std::filesystem::create_symlink("/dev/zero", data);
        }
        const ProgramRun run = run_program(scratch.work(), ICSADDLE_BINARY, guarded);
        ASSERT_EQ(run.signal, 0) << "ended by signal " << run.signal << " (SIGALRM: a hang)";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("icsaddle: data.txt: ", 0), 0u) << run.err;
        EXPECT_EQ(read_file_bytes(result), EARLIER_RESULT);
    }
}

}  // namespace

}  // namespace icsaddle
