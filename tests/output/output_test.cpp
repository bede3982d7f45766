// The safe replacement of output files: kills at every step of a write and at random times,
// the file size limit, links to the data file, files that are no regular file, concurrent
// writers, kept permission bits, stale temporaries, and the quoting of diagnostics. Each case
// checks that the target holds the old bytes or the whole new ones, and what else the folder
// holds.
#include "output/output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using icsaddle::OutputReport;
using icsaddle::OutputStatus;
using icsaddle::WriteOptions;
using icsaddle::WriteStep;
namespace fs = std::filesystem;

// Longer than any check here takes; only turns a blocked call into a failure.
constexpr unsigned HANG_GUARD_SECONDS = 10;

// Two contents of different lengths, neither a prefix of the other, so that any mixture of them
// or any cut is seen.
const std::string OLD_BYTES = std::string(20000, 'o') + "old end\n";
const std::string NEW_BYTES = std::string(70001, 'n') + "new end\n";

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fresh folder, removed with everything in it at the end of the test.
struct Folder {
    fs::path root;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "icsaddle-output-XXXXXX").string();
        root = mkdtemp(&pattern[0]);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    fs::path operator/(const std::string& name) const { return root / name; }
    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(root)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // How many names have the form of a temporary.
    int temporaries() const {
        int count = 0;
        for (const std::string& name : names()) {
            if (name.find(icsaddle::TEMPORARY_MARK) != std::string::npos) ++count;
        }
        return count;
    }
};

// A pid that no process has now: a child that has ended and been waited for. The system may
// hand it out again, but not within the few calls of a test.
pid_t dead_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Runs write_file_atomically in a child that stops itself before `step`, kills it there, and
// returns whether it had stopped (false: it ended before reaching the step).
bool kill_writer_at(const fs::path& target, const std::string& bytes, WriteStep step) {
    const pid_t child = fork();
    if (child == 0) {
        WriteOptions options;
        options.stop_before = step;
        const OutputReport report = icsaddle::write_file_atomically(target, bytes, {}, options);
        _exit(report.status == OutputStatus::OK ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    const bool stopped = WIFSTOPPED(status);
    kill(child, SIGKILL);
    if (stopped) waitpid(child, &status, 0);
    return stopped;
}

TEST(WriteFileAtomically, KilledAtEachStepLeavesTheOldFileOrTheWholeNewOne) {
    struct Case {
        WriteStep step;
        bool new_in_place;     // the rename has happened
        int temporaries_left;  // what the killed writer leaves
    };
    const Case cases[] = {
        {WriteStep::CREATE_TEMPORARY, false, 0},
        {WriteStep::WRITE_FIRST_HALF, false, 1},
        {WriteStep::WRITE_SECOND_HALF, false, 1},
        {WriteStep::SYNC_TEMPORARY, false, 1},
        {WriteStep::RENAME, false, 1},
        {WriteStep::SYNC_FOLDER, true, 0},
        {WriteStep::RETURN, true, 0},
    };
    for (const bool had_old : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(had_old ? "old file, " : "no old file, ") + "step " +
                         std::to_string(static_cast<int>(c.step)));
            Folder folder;
            const fs::path target = folder / "result.txt";
            if (had_old) write_bytes(target, OLD_BYTES);
            ASSERT_TRUE(kill_writer_at(target, NEW_BYTES, c.step));
            if (c.new_in_place) {
                EXPECT_EQ(NEW_BYTES, read_bytes(target));
            } else if (had_old) {
                EXPECT_EQ(OLD_BYTES, read_bytes(target));
            } else {
                EXPECT_FALSE(fs::exists(target));
            }
            EXPECT_EQ(c.temporaries_left, folder.temporaries());
            // The next write removes what the killed one left.
            ASSERT_EQ(OutputStatus::OK,
                      icsaddle::write_file_atomically(target, "third", {}).status);
            EXPECT_EQ("third", read_bytes(target));
            EXPECT_EQ(std::vector<std::string>{"result.txt"}, folder.names());
        }
    }
}

// A child writes the two contents in turn without end and is killed after a random delay, many
// times: a kill at any instant leaves one of them whole.
TEST(WriteFileAtomically, KilledAtRandomTimesLeavesOneWholeFile) {
    constexpr int ROUNDS = 200;
    constexpr int MAX_DELAY_MICROSECONDS = 3000;
    Folder folder;
    const fs::path target = folder / "result.txt";
    write_bytes(target, OLD_BYTES);
    std::mt19937 generator(20261225);
    std::uniform_int_distribution<int> delay(0, MAX_DELAY_MICROSECONDS);
    for (int round = 0; round < ROUNDS; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            for (int i = 0;; ++i) {
                icsaddle::write_file_atomically(target, i % 2 == 0 ? NEW_BYTES : OLD_BYTES, {});
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(generator)));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string now = read_bytes(target);
        ASSERT_TRUE(now == OLD_BYTES || now == NEW_BYTES)
            << "round " << round << ": " << now.size() << " bytes";
        ASSERT_LE(folder.temporaries(), 1) << "round " << round;
    }
    ASSERT_EQ(OutputStatus::OK, icsaddle::write_file_atomically(target, NEW_BYTES, {}).status);
    EXPECT_EQ(std::vector<std::string>{"result.txt"}, folder.names());
}

// The file size limit: with SIGXFSZ ignored the write fails with EFBIG, which is reported with
// the limit; the target is untouched and the temporary removed.
TEST(WriteFileAtomically, FileSizeLimitIsAReportedFault) {
    constexpr rlim_t LIMIT = 1024;
    for (const bool had_old : {true, false}) {
        SCOPED_TRACE(had_old ? "old file" : "no old file");
        Folder folder;
        const fs::path target = folder / "result.txt";
        if (had_old) write_bytes(target, OLD_BYTES);
        int channel[2];
        ASSERT_EQ(0, pipe(channel));
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {LIMIT, LIMIT};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(9);
            const OutputReport report = icsaddle::write_file_atomically(target, NEW_BYTES, {});
            const std::string text = std::to_string(report.error) + " " + report.message;
            if (write(channel[1], text.data(), text.size()) < 0) _exit(8);
            _exit(static_cast<int>(report.status));
        }
        close(channel[1]);
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(static_cast<int>(OutputStatus::CANNOT_WRITE), WEXITSTATUS(status));
        EXPECT_EQ(std::to_string(EFBIG) + " cannot write \"" + target.string() +
                      "\": File too large (the file size limit of this process, ulimit -f, is "
                      "1024 bytes; the output has 70009)",
                  text);
        if (had_old) {
            EXPECT_EQ(OLD_BYTES, read_bytes(target));
            EXPECT_EQ(std::vector<std::string>{"result.txt"}, folder.names());
        } else {
            EXPECT_TRUE(folder.names().empty());
        }
    }
}

// A target that is the data file, by name, by a symbolic link, a chain of them, or a hard link,
// is refused and the data file kept; a link to another file is written at its end and stays a
// link.
TEST(WriteFileAtomically, LinksToTheDataFileAreRefusedOtherLinksFollowed) {
    const std::string data_bytes = "4\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n";
    struct Case {
        const char* what;
        const char* target;  // in the folder
        OutputStatus status;
        const char* written;  // the file that then holds the new bytes, or null
    };
    const Case cases[] = {
        {"the data file by its name", "data.txt", OutputStatus::PROTECTED_FILE, nullptr},
        {"a symbolic link to it", "to_data", OutputStatus::PROTECTED_FILE, nullptr},
        {"a chain of two links to it", "to_to_data", OutputStatus::PROTECTED_FILE, nullptr},
        {"a hard link to it", "hard_data", OutputStatus::PROTECTED_FILE, nullptr},
        {"a link to another file", "to_other", OutputStatus::OK, "other.txt"},
        {"a link to a missing file", "to_missing", OutputStatus::OK, "missing.txt"},
        {"a relative link into a subfolder", "to_sub", OutputStatus::OK, "sub/r.txt"},
        {"a loop of links", "loop_a", OutputStatus::CANNOT_CREATE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const fs::path data = folder / "data.txt";
        write_bytes(data, data_bytes);
        write_bytes(folder / "other.txt", OLD_BYTES);
        fs::permissions(folder / "other.txt", fs::perms(0640));
        fs::create_directory(folder / "sub");
        fs::create_symlink("data.txt", folder / "to_data");
        fs::create_symlink(folder / "to_data", folder / "to_to_data");
        fs::create_hard_link(data, folder / "hard_data");
        fs::create_symlink("other.txt", folder / "to_other");
        fs::create_symlink("missing.txt", folder / "to_missing");
        fs::create_symlink("sub/r.txt", folder / "to_sub");
        fs::create_symlink("loop_b", folder / "loop_a");
        fs::create_symlink("loop_a", folder / "loop_b");
        const std::vector<std::string> before = folder.names();

        const fs::path target = folder / c.target;
        const OutputReport report =
            icsaddle::write_file_atomically(target, NEW_BYTES, {data.string()});
        EXPECT_EQ(c.status, report.status) << report.message;
        EXPECT_EQ(data_bytes, read_bytes(data));
        if (c.status == OutputStatus::PROTECTED_FILE) {
            EXPECT_EQ("cannot write \"" + target.string() + "\": it is the same file as \"" +
                          data.string() + "\", which is never written over",
                      report.message);
        }
        if (c.status == OutputStatus::CANNOT_CREATE) {
            EXPECT_EQ(ELOOP, report.error);
        }
        if (c.written != nullptr) {
            EXPECT_EQ(NEW_BYTES, read_bytes(folder / c.written));
            EXPECT_TRUE(fs::is_symlink(target));
            EXPECT_EQ(0, folder.temporaries());
            EXPECT_TRUE(fs::is_empty(folder / "sub") || std::string(c.written) == "sub/r.txt");
        } else {
            EXPECT_EQ(before, folder.names());
            EXPECT_EQ(OLD_BYTES, read_bytes(folder / "other.txt"));
        }
        EXPECT_EQ(fs::perms(0640), fs::status(folder / "other.txt").permissions());
    }
}

// A target that is no regular file is refused at once: lstat and stat never block, whereas the
// opening of a named pipe without a reader waits for ever.
TEST(CheckOutputTarget, NoRegularFileIsRefusedWithoutBlocking) {
    struct Case {
        const char* what;
        std::string reason;
    };
    const Case cases[] = {
        {"named pipe", "a named pipe, not a regular file"},
        {"folder", "Is a directory"},
        {"socket", "a socket, not a regular file"},
        {"link to /dev/null", "a character device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const fs::path target = folder / "result.txt";
        const std::string what = c.what;
        int listening = -1;
        if (what == "named pipe") {
            ASSERT_EQ(0, mkfifo(target.c_str(), 0644));
        } else if (what == "folder") {
            fs::create_directory(target);
        } else if (what == "socket") {
            listening = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(target.string().size(), sizeof address.sun_path);
            std::strcpy(address.sun_path, target.c_str());
            ASSERT_EQ(0, bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address));
        } else {
            fs::create_symlink("/dev/null", target);
        }
        alarm(HANG_GUARD_SECONDS);
        const OutputReport checked = icsaddle::check_output_target(target, {}, nullptr);
        const OutputReport written = icsaddle::write_file_atomically(target, NEW_BYTES, {});
        alarm(0);
        if (listening >= 0) close(listening);
        EXPECT_EQ(OutputStatus::NOT_A_REGULAR_FILE, checked.status);
        EXPECT_EQ("cannot create \"" + target.string() + "\": " + c.reason, checked.message);
        EXPECT_EQ(checked.message, written.message);
        EXPECT_EQ(std::vector<std::string>{"result.txt"}, folder.names());
    }
}

TEST(CheckOutputTarget, MissingOrUnusableFolder) {
    Folder folder;
    write_bytes(folder / "plain", "x");
    struct Case {
        std::string target;
        int error;
    };
    const Case cases[] = {
        {(folder / "no/such/folder/p.txt").string(), ENOENT},
        {(folder / "plain/p.txt").string(), ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const OutputReport report = icsaddle::write_file_atomically(c.target, NEW_BYTES, {});
        EXPECT_EQ(OutputStatus::CANNOT_CREATE, report.status);
        EXPECT_EQ(c.error, report.error);
        EXPECT_EQ("cannot create \"" + c.target + "\": " + std::strerror(c.error), report.message);
    }
    EXPECT_EQ((std::vector<std::string>{"plain"}), folder.names());
    icsaddle::OutputTarget found;
    EXPECT_EQ(OutputStatus::OK,
              icsaddle::check_output_target(folder / "new.txt", {}, &found).status);
    EXPECT_FALSE(found.exists);
    EXPECT_EQ((std::vector<std::string>{"plain"}), folder.names());
}

// Two writers started together in one folder, many times: both succeed, and what is left is one
// of the two files, whole, and nothing else.
TEST(WriteFileAtomically, ConcurrentWritersLeaveOneWholeFile) {
    constexpr int ROUNDS = 100;
    Folder folder;
    const fs::path target = folder / "result.txt";
    for (int round = 0; round < ROUNDS; ++round) {
        int start[2];
        ASSERT_EQ(0, pipe(start));
        pid_t children[2];
        for (int w = 0; w < 2; ++w) {
            children[w] = fork();
            if (children[w] == 0) {
                close(start[1]);
                char ignored;
                if (read(start[0], &ignored, 1) < 0) _exit(8);
                const OutputReport report =
                    icsaddle::write_file_atomically(target, w == 0 ? OLD_BYTES : NEW_BYTES, {});
                _exit(report.status == OutputStatus::OK ? 0 : 1);
            }
        }
        close(start[0]);
        close(start[1]);  // both start now
        for (const pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        const std::string now = read_bytes(target);
        ASSERT_TRUE(now == OLD_BYTES || now == NEW_BYTES) << "round " << round;
        ASSERT_EQ(std::vector<std::string>{"result.txt"}, folder.names()) << "round " << round;
    }
}

// An existing file keeps its permission bits; a new one gets 0666 less the umask.
TEST(WriteFileAtomically, KeepsPermissionBits) {
    struct Case {
        bool existing;
        mode_t mode_or_umask;  // the existing file's mode, or the umask for a new file
        mode_t expected;
    };
    const Case cases[] = {
        {true, 0640, 0640}, {true, 0600, 0600}, {true, 0755, 0755},
        {false, 022, 0644}, {false, 077, 0600}, {false, 002, 0664},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.existing ? "existing " : "new, umask ") + std::to_string(c.mode_or_umask));
        Folder folder;
        const fs::path target = folder / "result.txt";
        mode_t saved = umask(022);
        if (c.existing) {
            write_bytes(target, OLD_BYTES);
            fs::permissions(target, fs::perms(c.mode_or_umask));
        } else {
            umask(c.mode_or_umask);
        }
        const OutputReport report = icsaddle::write_file_atomically(target, NEW_BYTES, {});
        umask(saved);
        ASSERT_EQ(OutputStatus::OK, report.status) << report.message;
        EXPECT_EQ(NEW_BYTES, read_bytes(target));
        struct stat info;
        ASSERT_EQ(0, stat(target.c_str(), &info));
        EXPECT_EQ(c.expected, info.st_mode & 07777);
    }
}

// Root replaces another user's file with one that user still owns.
TEST(WriteFileAtomically, KeepsOwnerAndGroupWhereAllowed) {
    constexpr uid_t OTHER_USER = 65534;
    constexpr gid_t OTHER_GROUP = 65534;
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    Folder folder;
    const fs::path target = folder / "result.txt";
    write_bytes(target, OLD_BYTES);
    ASSERT_EQ(0, chown(target.c_str(), OTHER_USER, OTHER_GROUP));
    ASSERT_EQ(OutputStatus::OK, icsaddle::write_file_atomically(target, NEW_BYTES, {}).status);
    struct stat info;
    ASSERT_EQ(0, stat(target.c_str(), &info));
    EXPECT_EQ(OTHER_USER, info.st_uid);
    EXPECT_EQ(OTHER_GROUP, info.st_gid);
    EXPECT_EQ(NEW_BYTES, read_bytes(target));
}

TEST(RemoveStaleTemporaries, RemovesOnlyOwnFormOfDeadProcesses) {
    Folder folder;
    const std::string dead = std::to_string(dead_pid());
    const std::string self = std::to_string(getpid());
    const std::string live = std::to_string(getppid());
    const std::vector<std::string> removed = {
        ".result.txt.icsaddle-tmp." + dead + ".0123456789abcdef",
        ".p.txt.icsaddle-tmp." + dead + ".1",
    };
    const std::vector<std::string> kept = {
        ".result.txt.icsaddle-tmp." + self + ".ab",      // this process
        ".result.txt.icsaddle-tmp." + live + ".ab",      // a live process
        ".result.txt.icsaddle-tmp." + dead + ".xyz",     // not hex
        ".result.txt.icsaddle-tmp." + dead + ".ab.bak",  // something after the random part
        "result.txt.icsaddle-tmp." + dead + ".ab",       // no leading dot
        ".result.txt.icsaddle-tmp.." + dead,             // no pid
        "result.txt",
    };
    for (const std::string& name : removed) write_bytes(folder / name, "x");
    for (const std::string& name : kept) write_bytes(folder / name, "x");
    fs::create_directory(folder / (".d.icsaddle-tmp." + dead + ".ab"));  // no regular file
    EXPECT_EQ(2, icsaddle::remove_stale_temporaries(folder.root.string()));
    std::vector<std::string> expected = kept;
    expected.push_back(".d.icsaddle-tmp." + dead + ".ab");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, folder.names());
    EXPECT_EQ(0, icsaddle::remove_stale_temporaries((folder / "no such folder").string()));
}

TEST(QuoteForDiagnostic, ShowsEveryByteThatIsNoPrintableAsciiAsAnEscape) {
    struct Case {
        std::string token;
        std::string shown;  // written out by hand
    };
    const Case cases[] = {
        {"5.5", "\"5.5\""},
        {"1000\v0", "\"1000\\v0\""},
        {"\x1b]0;title\a", "\"\\x1b]0;title\\a\""},
        {std::string("1\0002", 3), "\"1\\02\""},
        {"\f\b\r\n\t", "\"\\f\\b\\r\\n\\t\""},
        {"\x7f\x01\x1f", "\"\\x7f\\x01\\x1f\""},
        {"\xEF\xBB\xBF"
         "2",
         "\"\\xef\\xbb\\xbf2\""},
        {"caf\xC3\xA9", "\"caf\\xc3\\xa9\""},
        {"a\\b\"c", "\"a\\\\b\\\"c\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        const std::string shown = icsaddle::quote_for_diagnostic(c.token);
        EXPECT_EQ(c.shown, shown);
        EXPECT_TRUE(std::all_of(shown.begin(), shown.end(),
                                [](char ch) { return ch >= 0x20 && ch < 0x7f; }));
        EXPECT_EQ(c.shown.substr(1, c.shown.size() - 2), icsaddle::escape_for_diagnostic(c.token));
    }
}

}  // namespace
