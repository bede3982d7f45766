// Running a built program from a test: a scratch folder that is removed with everything in it,
// and runs of a program in a folder with its console output caught outside that folder (so that
// the folder holds only what the program leaves there), standard input empty, the signals a
// test may send or provoke at their defaults, a guard that ends a hang, and on request a
// resource limit or, for the tests of permissions, the run as an unprivileged user. A run can be
// started and finished apart, so that a test can signal it at a chosen moment or run two at once.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace icsaddle {

// The user and group an unprivileged run takes when the tests run as root (nobody, nogroup).
constexpr int UNPRIVILEGED_ID = 65534;
// A user and group that no passwd entry and no other test's run takes: for a run under a limit on
// the user's processes (RLIMIT_NPROC counts every process of the real user, so the runs of tests
// that go on at the same time as nobody would use up its limit and make execve fail).
constexpr int SOLITARY_UNPRIVILEGED_ID = 65533;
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

// A limit of setrlimit, soft and hard alike, set in the child before the program starts.
struct ResourceLimit {
    int resource = -1;  // RLIMIT_FSIZE, RLIMIT_AS, ...; -1 for none
    rlim_t value = 0;
};

// Where the program's standard output goes: the file that finish_program reads, the full device
// (every write fails with ENOSPC), or nowhere (the descriptor closed: EBADF).
enum class StandardOutput { CAUGHT, FULL_DEVICE, CLOSED };

struct ProgramOptions {
    std::vector<std::string> arguments;  // passed as they are, no shell in between
    // The run is ended by SIGALRM after this many seconds (an alarm kept across exec).
    unsigned guard_seconds = PROGRAM_GUARD_SECONDS;
    // As root: run as UNPRIVILEGED_ID with no supplementary groups, whom the permission bits
    // bind. As any other user the run is that user's anyway.
    bool unprivileged = false;
    int unprivileged_id = UNPRIVILEGED_ID;  // the user and group of an unprivileged run
    ResourceLimit limit;
    StandardOutput standard_output = StandardOutput::CAUGHT;
};

// A started program: its process id and the files its console output goes to.
struct StartedProgram {
    pid_t pid = -1;  // -1 when it could not be started
    std::string out_path;
    std::string err_path;
};

// What one run gave.
struct ProgramRun {
    int status = -1;  // exit status, -1 when a signal ended the program (or it could not start)
    int signal = 0;   // the signal that ended it (SIGALRM: the guard), 0 when it exited
    std::string out;
    std::string err;
};

// start_program: starts `binary` with `folder` as its working folder and returns at once. In the
// child SIGXFSZ, SIGINT, SIGTERM and SIGALRM are at their defaults (a program that must survive
// one has to set that up itself).
StartedProgram start_program(const std::filesystem::path& folder, const std::string& binary,
                             const ProgramOptions& options = ProgramOptions());

// finish_program: waits for a started program and collects its console output (whose files it
// removes).
ProgramRun finish_program(const StartedProgram& started);

// run_program: start_program and finish_program in one.
ProgramRun run_program(const std::filesystem::path& folder, const std::string& binary,
                       const ProgramOptions& options = ProgramOptions());

// Whether an unprivileged run of `binary` can start at all (its path must be open to that
// user); the permission tests skip otherwise.
bool unprivileged_can_run(const std::string& binary);

// The whole content of a file ("" when it cannot be read), and a file made of `bytes`.
std::string read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::string& bytes);

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace icsaddle
