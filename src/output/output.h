// Output files that are never half-written, mixed with an earlier file, or written over the
// data: a program checks its output target before it computes anything, builds the whole
// content in memory, and only then hands it to write_file_atomically, which writes it to a new
// temporary file in the target's folder, flushes it to disk and renames it over the target in
// one step. After any kill, limit or fault the target is either the old file, untouched, or the
// whole new one.
//
// Also here: the quoting of untrusted bytes (tokens of a data file, file names) for diagnostics,
// so that every diagnostic stays one line of plain text.
//
// Conventions: paths are as the caller gives them (relative to the working directory). A target
// that is a symbolic link is written at the end of its chain of links, and the link stays a link.
// Messages name the target as given, quoted by quote_for_diagnostic, and carry no program name:
// the front end puts its own name in front and prints them. Nothing here prints or exits; the
// only signal sent is the test hook's SIGSTOP (WriteOptions).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace icsaddle {

// The mark in the name of a temporary file: ".<target name>.icsaddle-tmp.<pid>.<random hex>",
// in the folder of the (resolved) target, so that a leftover says what it is and which process
// made it.
constexpr const char* TEMPORARY_MARK = ".icsaddle-tmp.";
// A target name longer than this is shortened in the temporary's name (which must stay within
// the file system's 255 bytes per name).
constexpr std::size_t TEMPORARY_NAME_KEEP = 160;
// Exclusive creations tried with fresh random names before the temporary is given up.
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;
// Symbolic links followed at most from the target to the file written (the system's own limit
// for a path): a longer chain is a loop.
constexpr int MAX_LINK_DEPTH = 40;
// Permission bits of a new file before the umask, as a file created by open() always had.
constexpr mode_t NEW_FILE_MODE = 0666;
// The permission bits kept from an existing target.
constexpr mode_t KEPT_MODE_BITS = 0777;
// A write() that returns 0 (nothing written and no error, as a broken file system or device
// may) is tried again at most this many times in a row before the write is given up with EIO.
constexpr int ZERO_WRITE_TRIES = 8;

enum class OutputStatus {
    OK,
    NOT_A_REGULAR_FILE,  // the target is a directory, named pipe, socket or device
    PROTECTED_FILE,      // the target is a protected file (the data file), through any link
    CANNOT_CREATE,       // the target, its folder or the temporary cannot be had (errno)
    CANNOT_WRITE,        // writing, flushing or closing the temporary failed (errno; EFBIG)
    CANNOT_REPLACE,      // the rename of the temporary over the target failed, or cannot
                         // succeed (errno; EPERM: another user's file in a sticky folder)
};

struct OutputReport {
    OutputStatus status = OutputStatus::OK;
    int error = 0;        // errno of the failing call; 0 when none applies
    std::string message;  // 'cannot <create|write|replace> "<target>": <reason>'; empty on OK
};

// What check_output_target found out about a target.
struct OutputTarget {
    std::string resolved;  // the path written: the target, or the end of its chain of links
    bool exists = false;   // a regular file is there now
    mode_t mode = 0;       // its permission bits (KEPT_MODE_BITS), when it exists
    uid_t owner = 0;       // its owner and group, when it exists
    gid_t group = 0;
    dev_t device = 0;  // its device and inode, when it exists
    ino_t inode = 0;
    // Where it will be made, when it does not exist: the real path of the resolved target's
    // folder (realpath, so that "sub/../x", "./x" and a link to the folder give one place) and
    // the name; the resolved path itself when the folder's real path cannot be had.
    std::string place;
};

// check_output_target: whether `target` may be replaced by a file this process writes, found
// with lstat, stat and access only (nothing is opened, so a named pipe cannot block and nothing
// is created). Follows the chain of symbolic links from `target` (at most MAX_LINK_DEPTH; a
// dangling link names the file to be created). Refuses, in this order:
//   - a path that cannot be examined (CANNOT_CREATE with errno: ELOOP, ENOTDIR, EACCES, ...);
//   - a target that exists and is no regular file (NOT_A_REGULAR_FILE: directory, named pipe,
//     socket, character or block device);
//   - a target that is one of `protected_paths` (the same st_dev and st_ino, each protected
//     path followed through its links; a protected path that does not exist protects nothing):
//     PROTECTED_FILE, whether the target is a symbolic or a hard link to it or the same name;
//   - an existing target this process may not write (access W_OK with the effective ids:
//     CANNOT_CREATE, EACCES), so that a read-only file is not replaced;
//   - a folder of the resolved target that is missing, no folder, or where this process may not
//     create a file (CANNOT_CREATE: ENOENT, ENOTDIR, EACCES);
//   - an existing target that the rename could not replace: in a folder with the sticky bit
//     (as /tmp has) only the file's owner, the folder's owner or a privileged process may
//     replace a file, so another user's file there is refused although it may be written
//     (CANNOT_REPLACE, EPERM), before any work rather than at the final rename.
// On OK, *found (when not null) holds the resolved path, the existing file's mode, owner,
// device and inode, or the place of a new one; on failure *found is unspecified and the report
// carries the message.
OutputReport check_output_target(const std::string& target,
                                 const std::vector<std::string>& protected_paths,
                                 OutputTarget* found);

// prepare_output_target: check_output_target, then remove_stale_temporaries in the resolved
// target's folder and a trial of the write's first steps: a temporary is created in the resolved
// target's folder as write_file_atomically creates it (exclusively, named as a temporary, with the
// kept mode) and removed at once, so that a folder where no file can be made after all (a read-only
// or full file system, a quota, a network file system that refuses what access() allowed) is found
// before the work. The front ends call it for every output before they compute anything. Its
// refusals are check_output_target's and CANNOT_CREATE with the errno of the trial.
OutputReport prepare_output_target(const std::string& target,
                                   const std::vector<std::string>& protected_paths,
                                   OutputTarget* found);

// same_output: whether two targets found by check_output_target are one file: both exist and
// have the same device and inode (the same name, a symbolic or a hard link), or neither exists
// and both have the same place.
bool same_output(const OutputTarget& a, const OutputTarget& b);

// The steps of write_file_atomically, in order, for its test hook.
enum class WriteStep {
    NONE,               // no stop
    CREATE_TEMPORARY,   // before the temporary is created (and given the target's mode)
    WRITE_FIRST_HALF,   // before the first half of the bytes is written
    WRITE_SECOND_HALF,  // before the rest is written
    SYNC_TEMPORARY,     // before the temporary is flushed to disk and closed
    RENAME,             // before the temporary is renamed over the target
    SYNC_FOLDER,        // before the folder is flushed to disk
    RETURN,             // after everything, before the return
};

struct WriteOptions {
    // Test hook: the writer stops its own process (raise(SIGSTOP)) just before this step, so
    // that a test running it in a child can kill the child exactly there. NONE in the programs.
    WriteStep stop_before = WriteStep::NONE;
};

// write_file_atomically: replaces `target` by a file that holds exactly `bytes`.
//   1. check_output_target(target, protected_paths) again (the target may have changed since
//      the run's first check); its refusal is returned as it is.
//   2. remove_stale_temporaries in the resolved target's folder.
//   3. A new temporary ".<name>.icsaddle-tmp.<pid>.<random>" is created exclusively in that
//      folder with the existing target's permission bits (and, where allowed, owner and group),
//      or NEW_FILE_MODE less the umask for a new target.
//   4. The bytes are written (short writes and EINTR continued), fsync'd, and the file closed.
//   5. The temporary is renamed over the resolved target (one step: another process sees the old
//      file or the new one), and the folder is fsync'd so the rename itself survives power loss.
// A target that is a hard link to other names is replaced by a new file under this name only.
// On failure the temporary is removed and the target is untouched: CANNOT_CREATE (the temporary
// cannot be created or given its mode), CANNOT_WRITE (write, fsync or close: EFBIG when the
// process's file size limit is reached, the message then naming the limit; ENOSPC, EIO, ...),
// CANNOT_REPLACE (rename). A folder that cannot be flushed after the rename gives CANNOT_WRITE
// with the new file in place (EINVAL, a file system without that operation, is no fault).
// A process killed during the call leaves the target old or whole new and at most its own
// temporary, which the next call in that folder removes.
// Preconditions: SIGXFSZ ignored by the process (otherwise the size limit kills it instead).
OutputReport write_file_atomically(const std::string& target, const std::string& bytes,
                                   const std::vector<std::string>& protected_paths,
                                   const WriteOptions& options = WriteOptions());

// The write call of write_fully: the system's write(), or a test's stand-in.
using WriteCall = ssize_t (*)(int descriptor, const void* data, std::size_t size);

// write_fully: writes the `size` bytes at `data` to `descriptor`, continuing after short writes
// and EINTR. A write that returns 0 is tried again up to ZERO_WRITE_TRIES times in a row and then
// given up with EIO, so that a device that accepts nothing cannot hold the program in a loop.
// Returns 0 when every byte was written, else the errno of the failure (EFBIG at the file size
// limit, ENOSPC, EIO, EBADF for a closed descriptor, EPIPE for a pipe without reader when
// SIGPIPE is ignored). `call`: null for write().
int write_fully(int descriptor, const char* data, std::size_t size, WriteCall call = nullptr);

// remove_stale_temporaries: removes from `folder` every regular file whose name has the form of
// a temporary of write_file_atomically (".<anything>.icsaddle-tmp.<pid>.<hex>") and whose
// process is no longer alive (kill(pid, 0) gives ESRCH). Temporaries of live processes, this
// process's own, and every other file are left. Returns how many were removed; a folder that
// cannot be read gives 0.
int remove_stale_temporaries(const std::string& folder);

// escape_for_diagnostic: `text` with every byte that is no printable ASCII character shown as an
// escape: \0 \a \b \t \n \v \f \r for those control bytes, \xHH (two lower-case hex digits) for
// every other byte below 0x20 and from 0x7f up; a backslash shows as \\ and a double quote as
// \", so that the text between quotes reads back unambiguously. Printable ASCII stays as it is.
std::string escape_for_diagnostic(const std::string& text);

// first_invalid_utf8: the offset of the first byte of `text` that does not belong to a well-formed
// UTF-8 sequence (RFC 3629: no overlong forms, no surrogates U+D800..U+DFFF, nothing above
// U+10FFFF, no sequence cut short), or std::string::npos when the whole text is valid UTF-8.
std::size_t first_invalid_utf8(std::string_view text);

// quote_for_diagnostic: escape_for_diagnostic(text) between double quotes: "1000\v0".
std::string quote_for_diagnostic(const std::string& text);

// open_input_file: opens `path` for reading without blocking and checks that it is a regular
// file before anything is read (a named pipe would block the opening for ever, a device such as
// /dev/zero never ends). Returns the descriptor, with the file's size in *size; or -1 with
// *message "<path>: cannot open: <reason>" or "<path>: cannot read: <reason>" (the path escaped
// by escape_for_diagnostic), nothing left open.
int open_input_file(const std::string& path, off_t* size, std::string* message);

}  // namespace icsaddle
