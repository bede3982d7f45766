// The safe replacement of an output file: checks of the target, the temporary file, the rename,
// and the removal of temporaries left by killed runs.
#include "output/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace icsaddle {

namespace {

// Longest pid text accepted in a temporary's name (pids are positive 32-bit values).
constexpr std::size_t MAX_PID_DIGITS = 10;
// Longest random part of a temporary's name: 64 bits in hex.
constexpr std::size_t MAX_RANDOM_DIGITS = 16;

std::string failure(const char* verb, const std::string& target, const std::string& reason) {
    return std::string("cannot ") + verb + " " + quote_for_diagnostic(target) + ": " + reason;
}

OutputReport refused(OutputStatus status, int error, const char* verb, const std::string& target,
                     const std::string& reason) {
    OutputReport report;
    report.status = status;
    report.error = error;
    report.message = failure(verb, target, reason);
    return report;
}

OutputReport system_fault(OutputStatus status, int error, const char* verb,
                          const std::string& target) {
    return refused(status, error, verb, target, std::strerror(error));
}

// The folder part of a path ("." when it has none, "/" for a file in the root).
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a file that is no regular file is, for the message.
std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    if (S_ISFIFO(mode)) return "a named pipe, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    if (S_ISCHR(mode)) return "a character device, not a regular file";
    if (S_ISBLK(mode)) return "a block device, not a regular file";
    return "not a regular file";
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The pid of a name of the form ".<anything>.icsaddle-tmp.<pid>.<hex>", or 0 when the name has
// another form.
pid_t temporary_pid(const char* name) {
    if (name[0] != '.') return 0;
    const char* mark = std::strstr(name + 1, TEMPORARY_MARK);
    if (mark == nullptr) return 0;
    // The last mark counts: the target's own name may hold the mark too.
    for (const char* next; (next = std::strstr(mark + 1, TEMPORARY_MARK)) != nullptr;) {
        mark = next;
    }
    const char* p = mark + std::strlen(TEMPORARY_MARK);
    std::int64_t pid = 0;
    std::size_t digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
        if (digits == MAX_PID_DIGITS) return 0;
        pid = pid * 10 + (*p - '0');
    }
    if (digits == 0 || *p != '.' || pid <= 0 || pid > INT32_MAX) return 0;
    ++p;
    std::size_t hex = 0;
    for (; is_hex(*p); ++p) ++hex;
    if (hex == 0 || hex > MAX_RANDOM_DIGITS || *p != '\0') return 0;
    return static_cast<pid_t>(pid);
}

// 64 random bits for a temporary's name: from the kernel, or (when it has none to give at once)
// from the clock, the pid and the attempt, which O_EXCL makes safe either way.
std::uint64_t random_bits(int attempt) {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    value = static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
            static_cast<std::uint64_t>(attempt);
    // splitmix64 finaliser: spreads the few changing bits over the whole word.
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

std::string hex_text(std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(MAX_RANDOM_DIGITS, '0');
    for (std::size_t i = MAX_RANDOM_DIGITS; i-- > 0; value >>= 4) text[i] = digits[value & 15];
    return text;
}

void stop_here(const WriteOptions& options, WriteStep step) {
    if (options.stop_before == step) raise(SIGSTOP);
}

// Writes bytes[from, to) to the descriptor; 0, or the errno of the failing write.
int write_all(int descriptor, const std::string& bytes, std::size_t from, std::size_t to) {
    return write_fully(descriptor, bytes.data() + from, to - from);
}

// The reason given for a failed write: the size limit is named when it was the cause.
std::string write_reason(int error, std::size_t size) {
    std::string reason = std::strerror(error);
    struct rlimit limit;
    if (error == EFBIG && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        reason += " (the file size limit of this process, ulimit -f, is " +
                  std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) +
                  " bytes; the output has " + std::to_string(size) + ")";
    }
    return reason;
}

// The name of a temporary for the resolved target, up to its random part (every string is formed
// before the temporary exists, so that running out of memory cannot leave it behind).
std::string temporary_prefix(const OutputTarget& found) {
    return folder_of(found.resolved) + "/." +
           name_of(found.resolved).substr(0, TEMPORARY_NAME_KEEP) + TEMPORARY_MARK +
           std::to_string(getpid()) + ".";
}

// Creates a new temporary exclusively under a fresh random name after `prefix`: the descriptor
// (name in *temporary, which holds prefix and room for the random part), or -1 with errno set.
// An existing target's mode is set later; until then only the owner may open it.
int create_temporary(const OutputTarget& found, const std::string& prefix, std::string* temporary) {
    int descriptor = -1;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && descriptor < 0; ++attempt) {
        temporary->replace(prefix.size(), MAX_RANDOM_DIGITS, hex_text(random_bits(attempt)));
        descriptor = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          found.exists ? 0600 : NEW_FILE_MODE);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    return descriptor;
}

// The place of a new file: the folder's real path and the name (the path itself when the
// folder's real path cannot be had).
std::string place_of(const std::string& resolved) {
    char* real = realpath(folder_of(resolved).c_str(), nullptr);
    if (real == nullptr) return resolved;
    const std::string folder = real;
    std::free(real);
    return (folder == "/" ? folder : folder + "/") + name_of(resolved);
}

int fsync_folder(const std::string& folder) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    int error = 0;
    if (fsync(descriptor) != 0 && errno != EINVAL) error = errno;
    close(descriptor);
    return error;
}

}  // namespace

OutputReport check_output_target(const std::string& target,
                                 const std::vector<std::string>& protected_paths,
                                 OutputTarget* found) {
    OutputTarget result;
    result.resolved = target;
    struct stat info;
    for (int depth = 0;; ++depth) {
        if (lstat(result.resolved.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return system_fault(OutputStatus::CANNOT_CREATE, errno, "create", target);
            break;
        }
        if (!S_ISLNK(info.st_mode)) {
            result.exists = true;
            break;
        }
        if (depth == MAX_LINK_DEPTH)
            return system_fault(OutputStatus::CANNOT_CREATE, ELOOP, "create", target);
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = readlink(result.resolved.c_str(), &link[0], link.size());
        if (length < 0) return system_fault(OutputStatus::CANNOT_CREATE, errno, "create", target);
        // A link that grew between lstat and readlink is read again at the next step.
        if (static_cast<std::size_t>(length) == link.size()) {
            --depth;
            continue;
        }
        link.resize(static_cast<std::size_t>(length));
        result.resolved = link[0] == '/' ? link : folder_of(result.resolved) + "/" + link;
    }

    if (result.exists) {
        if (!S_ISREG(info.st_mode)) {
            return refused(OutputStatus::NOT_A_REGULAR_FILE, 0, "create", target,
                           kind_of(info.st_mode));
        }
        for (const std::string& path : protected_paths) {
            struct stat kept;
            if (stat(path.c_str(), &kept) == 0 && kept.st_dev == info.st_dev &&
                kept.st_ino == info.st_ino) {
                return refused(OutputStatus::PROTECTED_FILE, 0, "write", target,
                               "it is the same file as " + quote_for_diagnostic(path) +
                                   ", which is never written over");
            }
        }
        if (faccessat(AT_FDCWD, result.resolved.c_str(), W_OK, AT_EACCESS) != 0) {
            return system_fault(OutputStatus::CANNOT_CREATE, errno, "create", target);
        }
        result.mode = info.st_mode & KEPT_MODE_BITS;
        result.owner = info.st_uid;
        result.group = info.st_gid;
        result.device = info.st_dev;
        result.inode = info.st_ino;
    }

    const std::string folder = folder_of(result.resolved);
    struct stat folder_info;
    if (stat(folder.c_str(), &folder_info) != 0) {
        return system_fault(OutputStatus::CANNOT_CREATE, errno, "create", target);
    }
    if (!S_ISDIR(folder_info.st_mode)) {
        return system_fault(OutputStatus::CANNOT_CREATE, ENOTDIR, "create", target);
    }
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return system_fault(OutputStatus::CANNOT_CREATE, errno, "create", target);
    }
    // The rename over a file in a sticky folder is the kernel's to refuse unless this process
    // owns the file or the folder (or is privileged, which root is taken to be).
    const uid_t self = geteuid();
    if (result.exists && (folder_info.st_mode & S_ISVTX) != 0 && self != 0 &&
        result.owner != self && folder_info.st_uid != self) {
        return refused(OutputStatus::CANNOT_REPLACE, EPERM, "replace", target,
                       std::string(std::strerror(EPERM)) +
                           " (the file belongs to another user, and in its folder " +
                           quote_for_diagnostic(folder) +
                           ", which has the sticky bit, only the file's owner may replace it)");
    }
    if (!result.exists) result.place = place_of(result.resolved);
    if (found != nullptr) *found = result;
    return {};
}

OutputReport prepare_output_target(const std::string& target,
                                   const std::vector<std::string>& protected_paths,
                                   OutputTarget* found) {
    OutputTarget checked;
    OutputReport report = check_output_target(target, protected_paths, &checked);
    if (report.status != OutputStatus::OK) return report;
    // As before a write: a killed run's temporary goes, so that a run killed in its trial leaves
    // at most its own.
    remove_stale_temporaries(folder_of(checked.resolved));
    const std::string prefix = temporary_prefix(checked);
    std::string temporary = prefix + hex_text(0);
    const int descriptor = create_temporary(checked, prefix, &temporary);
    if (descriptor < 0) return system_fault(OutputStatus::CANNOT_CREATE, errno, "create", target);
    int error = 0;
    if (checked.exists && fchmod(descriptor, checked.mode) != 0) error = errno;
    close(descriptor);
    unlink(temporary.c_str());
    if (error != 0) return system_fault(OutputStatus::CANNOT_CREATE, error, "create", target);
    if (found != nullptr) *found = checked;
    return {};
}

bool same_output(const OutputTarget& a, const OutputTarget& b) {
    if (a.exists != b.exists) return false;
    if (a.exists) return a.device == b.device && a.inode == b.inode;
    return a.place == b.place;
}

OutputReport write_file_atomically(const std::string& target, const std::string& bytes,
                                   const std::vector<std::string>& protected_paths,
                                   const WriteOptions& options) {
    OutputTarget found;
    OutputReport report = check_output_target(target, protected_paths, &found);
    if (report.status != OutputStatus::OK) return report;
    const std::string folder = folder_of(found.resolved);
    remove_stale_temporaries(folder);

    const std::string prefix = temporary_prefix(found);
    std::string temporary = prefix + hex_text(0);

    stop_here(options, WriteStep::CREATE_TEMPORARY);
    const int descriptor = create_temporary(found, prefix, &temporary);
    if (descriptor < 0) return system_fault(OutputStatus::CANNOT_CREATE, errno, "create", target);

    int error = 0;
    OutputStatus status = OutputStatus::OK;
    if (found.exists) {
        // Owner and group are kept where the process may set them (root); a failure there is no
        // fault, as a file replaced by another user's run has always been that user's.
        struct stat made;
        if (fstat(descriptor, &made) == 0 &&
            (made.st_uid != found.owner || made.st_gid != found.group)) {
            // When the owner may not be set, the group alone may still be one of the process's
            // groups; when neither may, the new file stays this process's.
            const bool owner_kept = fchown(descriptor, found.owner, found.group) == 0;
            const bool group_kept =
                owner_kept || fchown(descriptor, static_cast<uid_t>(-1), found.group) == 0;
            static_cast<void>(group_kept);
        }
        if (fchmod(descriptor, found.mode) != 0) {
            error = errno;
            status = OutputStatus::CANNOT_CREATE;
        }
    }
    const std::size_t half = bytes.size() / 2;
    if (error == 0) {
        stop_here(options, WriteStep::WRITE_FIRST_HALF);
        error = write_all(descriptor, bytes, 0, half);
    }
    if (error == 0) {
        stop_here(options, WriteStep::WRITE_SECOND_HALF);
        error = write_all(descriptor, bytes, half, bytes.size());
    }
    if (error == 0) {
        stop_here(options, WriteStep::SYNC_TEMPORARY);
        if (fsync(descriptor) != 0) error = errno;
    }
    if (close(descriptor) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        if (status == OutputStatus::CANNOT_CREATE) {
            return system_fault(status, error, "create", target);
        }
        return refused(OutputStatus::CANNOT_WRITE, error, "write", target,
                       write_reason(error, bytes.size()));
    }

    stop_here(options, WriteStep::RENAME);
    if (rename(temporary.c_str(), found.resolved.c_str()) != 0) {
        error = errno;
        unlink(temporary.c_str());
        return system_fault(OutputStatus::CANNOT_REPLACE, error, "replace", target);
    }
    stop_here(options, WriteStep::SYNC_FOLDER);
    error = fsync_folder(folder);
    if (error != 0) {
        return refused(OutputStatus::CANNOT_WRITE, error, "write", target,
                       std::string("the new file is in place, but its folder could not be "
                                   "flushed to disk: ") +
                           std::strerror(error));
    }
    stop_here(options, WriteStep::RETURN);
    return {};
}

int write_fully(int descriptor, const char* data, std::size_t size, WriteCall call) {
    if (call == nullptr) call = write;
    int nothing_written = 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = call(descriptor, data + done, size - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) {
            if (++nothing_written > ZERO_WRITE_TRIES) return EIO;
            continue;
        }
        nothing_written = 0;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

int remove_stale_temporaries(const std::string& folder) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return 0;
    const int folder_descriptor = dirfd(listing);
    const pid_t self = getpid();
    int removed = 0;
    while (const dirent* entry = readdir(listing)) {
        const pid_t pid = temporary_pid(entry->d_name);
        if (pid == 0 || pid == self) continue;
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat info;
        if (fstatat(folder_descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        if (unlinkat(folder_descriptor, entry->d_name, 0) == 0) ++removed;
    }
    closedir(listing);
    return removed;
}

std::string escape_for_diagnostic(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '\0':
                shown += "\\0";
                continue;
            case '\a':
                shown += "\\a";
                continue;
            case '\b':
                shown += "\\b";
                continue;
            case '\t':
                shown += "\\t";
                continue;
            case '\n':
                shown += "\\n";
                continue;
            case '\v':
                shown += "\\v";
                continue;
            case '\f':
                shown += "\\f";
                continue;
            case '\r':
                shown += "\\r";
                continue;
            case '\\':
                shown += "\\\\";
                continue;
            case '"':
                shown += "\\\"";
                continue;
            default:
                break;
        }
        if (byte >= 0x20 && byte < 0x7f) {
            shown += c;
        } else {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
        }
    }
    return shown;
}

std::size_t first_invalid_utf8(std::string_view text) {
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence and the range its second byte must lie in (the narrower
        // ranges after E0, ED, F0 and F4 exclude overlong forms, surrogates and values above
        // U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        if (size - i < length) return i;
        const unsigned char second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return i;
        for (std::size_t k = 2; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF) return i;
        }
        i += length;
    }
    return std::string::npos;
}

std::string quote_for_diagnostic(const std::string& text) {
    return "\"" + escape_for_diagnostic(text) + "\"";
}

int open_input_file(const std::string& path, off_t* size, std::string* message) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *message = escape_for_diagnostic(path) + ": cannot open: " + std::strerror(errno);
        return -1;
    }
    struct stat info;
    const bool known = fstat(descriptor, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        const std::string reason = !known                  ? std::strerror(errno)
                                   : S_ISDIR(info.st_mode) ? std::strerror(EISDIR)
                                                           : "not a regular file";
        close(descriptor);
        *message = escape_for_diagnostic(path) + ": cannot read: " + reason;
        return -1;
    }
    *size = info.st_size;
    return descriptor;
}

}  // namespace icsaddle
