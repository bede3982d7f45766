// Running a built program from a test: a scratch folder that is removed with everything in it,
// and one run of a program in a folder with its console output caught outside that folder (so
// that the folder holds only what the program leaves there), standard input empty, a guard that
// ends a hang, and, for the tests of permissions, the run as an unprivileged user.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace icsaddle {

// The user and group an unprivileged run takes when the tests run as root (nobody, nogroup).
constexpr int UNPRIVILEGED_ID = 65534;
// Longer than any run of the tests' samples: the guard only turns a hang into a failure.
constexpr unsigned PROGRAM_GUARD_SECONDS = 300;

// A fresh folder under the system's temporary folder; the program runs in work(). The root is
// open to every user for passing through (mode 0711), so that an unprivileged run can reach
// work(). The destructor makes work() writable again and removes the root with all it holds.
struct ScratchFolder {
    std::filesystem::path root;
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::filesystem::path work() const { return root / "work"; }
};

struct ProgramOptions {
    std::vector<std::string> arguments;  // passed as they are, no shell in between
    // The run is ended by SIGALRM after this many seconds (an alarm kept across exec).
    unsigned guard_seconds = PROGRAM_GUARD_SECONDS;
    // As root: run as UNPRIVILEGED_ID with no supplementary groups, whom the permission bits
    // bind. As any other user the run is that user's anyway.
    bool unprivileged = false;
};

// What one run gave.
struct ProgramRun {
    int status = -1;  // exit status, -1 when a signal ended the program (or it could not start)
    int signal = 0;   // the signal that ended it (SIGALRM: the guard), 0 when it exited
    std::string out;
    std::string err;
};

// run_program: runs `binary` with `folder` as its working folder and waits for it.
ProgramRun run_program(const std::filesystem::path& folder, const std::string& binary,
                       const ProgramOptions& options = ProgramOptions());

// Whether an unprivileged run of `binary` can start at all (its path must be open to that
// user); the permission tests skip otherwise.
bool unprivileged_can_run(const std::string& binary);

// The whole content of a file ("" when it cannot be read), and a file made of `bytes`.
std::string read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace icsaddle
