// Faults of the environment that only permissions produce: a folder where "result.txt" cannot be
// created, a "result.txt" that cannot be replaced, a "data.txt" that cannot be read. Root passes
// every permission check, and CI runs as root, so there the program is run as the unprivileged
// user nobody (setpriv); as any other user it runs as that user, whom the modes bind as well.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace icsaddle {

namespace {

// The user and group the program runs as when the tests run as root.
constexpr int UNPRIVILEGED_ID = 65534;

const char* const example_sample = "4\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n";
const char* const EARLIER_RESULT = "an earlier result\r\n";

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << bytes;
    }
    chmod(path.c_str(), mode);
}

// The prefix that runs a command without root's privileges, or "" when not root.
std::string unprivileged() {
    if (geteuid() != 0) return "";
    const std::string id = std::to_string(UNPRIVILEGED_ID);
    return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups ";
}

struct Outcome {
    int status = -1;
    std::string err;
};

Outcome run_in(const std::string& folder) {
    const std::string err_path = folder + ".stderr";
    const std::string command = "cd '" + folder + "' && " + unprivileged() + "'" + ICSADDLE_BINARY +
                                "' > /dev/null 2> '" + err_path + "'";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    if (raw != -1 && WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
    outcome.err = read_file(err_path);
    std::remove(err_path.c_str());
    return outcome;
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
    const std::string probe = "cd / && " + unprivileged() + "test -x '" + ICSADDLE_BINARY + "'";
    if (std::system(probe.c_str()) != 0) {
        GTEST_SKIP() << "the unprivileged user cannot run " << ICSADDLE_BINARY;
    }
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
        std::string folder = testing::TempDir() + "icsaddle-env-XXXXXX";
        ASSERT_NE(mkdtemp(&folder[0]), nullptr);
        const std::string data = folder + "/data.txt";
        const std::string result = folder + "/result.txt";
        write_file(data, example_sample, c.data_mode);
        if (c.earlier_result) write_file(result, EARLIER_RESULT, 0444);
        chmod(folder.c_str(), c.folder_mode);

        const Outcome outcome = run_in(folder);
        chmod(folder.c_str(), 0700);
        chmod(data.c_str(), 0600);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.diagnostic);
        EXPECT_EQ(read_file(data), example_sample);
        struct stat info;
        if (c.earlier_result) {
            EXPECT_EQ(read_file(result), EARLIER_RESULT);
        } else {
            EXPECT_NE(stat(result.c_str(), &info), 0) << "result.txt was created";
        }
        std::remove(data.c_str());
        std::remove(result.c_str());
        rmdir(folder.c_str());
    }
}

// A "data.txt" that is no regular file: a named pipe without a writer blocks the opening of the
// file for ever, and a link to /dev/zero gives bytes without end, so the whole-file read grows
// until memory runs out. Both must be rejected at once as faults of the data file.
TEST(EnvironmentFault, DataFileThatIsNoRegularFile) {
    // Longer than any run of this small input; the guard only ends a hang.
    constexpr int HANG_GUARD_SECONDS = 20;
    struct Special {
        const char* what;
        std::string make;  // shell command that makes data.txt in the current folder
    };
    const Special cases[] = {
        {"named pipe", "mkfifo data.txt"},
        {"link to /dev/zero", "ln -s /dev/zero data.txt"},
    };
    for (const Special& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = testing::TempDir() + "icsaddle-env-XXXXXX";
        ASSERT_NE(mkdtemp(&folder[0]), nullptr);
        const std::string result = folder + "/result.txt";
        write_file(result, EARLIER_RESULT, 0644);
        const std::string err_path = folder + ".stderr";
        const std::string command = "cd '" + folder + "' && " + c.make + " && timeout -s KILL " +
                                    std::to_string(HANG_GUARD_SECONDS) + " '" + ICSADDLE_BINARY +
                                    "' > /dev/null 2> '" + err_path + "'";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(raw != -1 && WIFEXITED(raw)) << "the program did not end normally";
        EXPECT_EQ(WEXITSTATUS(raw), 1) << "137: killed by the guard, a hang";
        EXPECT_EQ(read_file(err_path).rfind("icsaddle: data.txt: ", 0), 0u) << read_file(err_path);
        EXPECT_EQ(read_file(result), EARLIER_RESULT);
        std::remove(err_path.c_str());
        std::remove((folder + "/data.txt").c_str());
        std::remove(result.c_str());
        rmdir(folder.c_str());
    }
}

}  // namespace

}  // namespace icsaddle
