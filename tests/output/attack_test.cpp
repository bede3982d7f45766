// The output subsystem against the second round of attacks: a write() that returns 0 or less
// than asked, two output names that meet in one file, another user's file in a sticky folder,
// and texts that are not UTF-8. Each behaviour is a table of cases with the outcome written out
// by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output/output.h"
#include "reference/program_run.h"

namespace {

namespace fs = std::filesystem;
using icsaddle::OutputStatus;
using icsaddle::OutputTarget;

// A stand-in for write(): each call takes the next entry of `script` (-1: EINTR, -2: ENOSPC, 0:
// nothing written, k > 0: k bytes, at most what was asked), the last entry repeated for ever.
// The bytes taken are kept, so that a test sees what reached the "file".
struct ScriptedWrite {
    std::vector<long> script;
    std::size_t next = 0;
    long calls = 0;
    std::string taken;
};
ScriptedWrite* scripted = nullptr;

ssize_t scripted_write(int, const void* data, std::size_t size) {
    ScriptedWrite& w = *scripted;
    ++w.calls;
    const long step = w.script[w.next < w.script.size() ? w.next : w.script.size() - 1];
    if (w.next < w.script.size()) ++w.next;
    if (step == -1) {
        errno = EINTR;
        return -1;
    }
    if (step == -2) {
        errno = ENOSPC;
        return -1;
    }
    const std::size_t count = std::min<std::size_t>(size, static_cast<std::size_t>(step));
    w.taken.append(static_cast<const char*>(data), count);
    return static_cast<ssize_t>(count);
}

TEST(WriteFully, ZeroAndShortWritesEndOrFailAfterBoundedTries) {
    const std::string bytes = "0123456789";
    const int tries = icsaddle::ZERO_WRITE_TRIES;
    std::vector<long> zeros_then_all(static_cast<std::size_t>(tries), 0);
    zeros_then_all.push_back(10);
    struct Case {
        const char* what;
        std::vector<long> script;
        int error;          // what write_fully returns
        std::string taken;  // the bytes that reached the file
        long calls;         // write() calls made
    };
    const Case cases[] = {
        {"one whole write", {10}, 0, bytes, 1},
        {"short writes continued", {3, 3, 3, 3}, 0, bytes, 4},
        {"EINTR tried again", {-1, -1, 10}, 0, bytes, 3},
        {"zero for ever: EIO after the tries", {0}, EIO, "", tries + 1},
        {"zero after a part: EIO", {4, 0}, EIO, "0123", tries + 2},
        {"as many zeros as the bound allows, then progress", zeros_then_all, 0, bytes, tries + 1},
        {"the bound counts zeros in a row only", {0, 0, 5, 0, 0, 5}, 0, bytes, 6},
        {"a full device", {2, -2}, ENOSPC, "01", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedWrite w;
        w.script = c.script;
        scripted = &w;
        const int error = icsaddle::write_fully(3, bytes.data(), bytes.size(), scripted_write);
        EXPECT_EQ(c.error, error) << std::strerror(error);
        EXPECT_EQ(c.taken, w.taken);
        EXPECT_EQ(c.calls, w.calls);
    }
    scripted = nullptr;
    // Nothing to write: no call at all (the classic mode's empty standard output).
    EXPECT_EQ(0, icsaddle::write_fully(-1, bytes.data(), 0));
}

// Pairs of names given to two outputs, relative to a folder that holds "x" (a file), "y" (another
// file), "sub/" (a folder), "to_sub" (a link to sub), "to_inner" (a link to "far/inner"),
// "link_x" (a link to x), "hard_x" (a hard link to x), "dangling" (a link to the missing "new");
// "sub/z" and "far/w" are missing. ".." after a link to a folder is the parent of the folder
// linked to, as the system resolves it.
TEST(SameOutput, NamesThatMeetInOneFileAreOneOutput) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"x", "x", true},
        {"x", "./x", true},
        {"x", "sub/../x", true},
        {"x", "link_x", true},
        {"x", "hard_x", true},
        {"new", "./new", true},
        {"new", "dangling", true},
        {"new", "sub/../new", true},
        {"sub/z", "to_sub/z", true},
        {"to_sub/../x", "x", true},
        {"to_inner/../w", "far/w", true},
        {"to_inner/../x", "x", false},
        {"x", "y", false},
        {"new", "x", false},
        {"new", "sub/new", false},
        {"sub/z", "z", false},
    };
    icsaddle::ScratchFolder folder;
    const fs::path f = folder.work();
    icsaddle::write_file_bytes(f / "x", "x");
    icsaddle::write_file_bytes(f / "y", "y");
    fs::create_directory(f / "sub");
    fs::create_directory(f / "far");
    fs::create_directory(f / "far" / "inner");
    fs::create_directory_symlink("far/inner", f / "to_inner");
    fs::create_directory_symlink("sub", f / "to_sub");
    fs::create_symlink("x", f / "link_x");
    fs::create_hard_link(f / "x", f / "hard_x");
    fs::create_symlink("new", f / "dangling");
    const fs::path here = fs::current_path();
    fs::current_path(f);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        OutputTarget a;
        OutputTarget b;
        ASSERT_EQ(OutputStatus::OK, icsaddle::check_output_target(c.a, {}, &a).status);
        ASSERT_EQ(OutputStatus::OK, icsaddle::check_output_target(c.b, {}, &b).status);
        EXPECT_EQ(c.same, icsaddle::same_output(a, b));
        EXPECT_EQ(c.same, icsaddle::same_output(b, a));
    }
    fs::current_path(here);
}

// Another user's file in a sticky folder (as in /tmp): writable, but the rename over it is the
// kernel's to refuse. The check says so before any work; the file's own owner may replace it.
// Run in children that take the ids of the cases (root is not bound by the sticky bit).
TEST(CheckOutputTarget, AnotherUsersFileInAStickyFolderIsRefusedBeforeTheWork) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may make files of other users";
    constexpr uid_t RUNNER = icsaddle::UNPRIVILEGED_ID;
    constexpr uid_t OTHER = icsaddle::SOLITARY_UNPRIVILEGED_ID;
    struct Case {
        const char* what;
        uid_t file_owner;
        mode_t folder_mode;
        OutputStatus check;  // check_output_target's status
        bool written;        // whether write_file_atomically then replaces the file
    };
    const Case cases[] = {
        {"another user's file, sticky folder", OTHER, 01777, OutputStatus::CANNOT_REPLACE, false},
        {"own file, sticky folder", RUNNER, 01777, OutputStatus::OK, true},
        {"another user's file, folder without the sticky bit", OTHER, 0777, OutputStatus::OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scratch folder's root is open to every user for passing through.
        icsaddle::ScratchFolder folder;
        const fs::path shared = folder.work() / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(0, chmod(shared.c_str(), c.folder_mode));
        const fs::path target = shared / "out.csv";
        icsaddle::write_file_bytes(target, "old");
        ASSERT_EQ(0, chown(target.c_str(), c.file_owner, c.file_owner));
        ASSERT_EQ(0, chmod(target.c_str(), 0666));
        const pid_t child = fork();
        if (child == 0) {
            if (setresgid(RUNNER, RUNNER, RUNNER) != 0 || setresuid(RUNNER, RUNNER, RUNNER) != 0) {
                _exit(100);
            }
            const icsaddle::OutputReport checked =
                icsaddle::prepare_output_target(target.string(), {}, nullptr);
            if (checked.status != c.check) _exit(101);
            if (checked.status == OutputStatus::CANNOT_REPLACE &&
                (checked.error != EPERM ||
                 checked.message.find("only the file's owner may replace it") ==
                     std::string::npos)) {
                _exit(102);
            }
            const icsaddle::OutputReport written =
                icsaddle::write_file_atomically(target.string(), "new", {});
            _exit(written.status == OutputStatus::OK ? 0 : 103);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(c.written ? 0 : 103, WEXITSTATUS(status));
        EXPECT_EQ(c.written ? "new" : "old", icsaddle::read_file_bytes(target));
        // Nothing left beside the file: the trial temporary was removed.
        EXPECT_EQ(1, std::distance(fs::directory_iterator(shared), fs::directory_iterator()));
    }
}

TEST(FirstInvalidUtf8, FindsTheFirstByteOfABadSequence) {
    struct Case {
        std::string text;
        std::size_t offset;  // by hand from RFC 3629's table of well-formed sequences
    };
    const std::size_t none = std::string::npos;
    const Case cases[] = {
        {"", none},
        {"control", none},
        {std::string("a\0b", 3), none},
        {"caf\xC3\xA9", none},       // U+00E9
        {"\xE2\x82\xAC", none},      // U+20AC
        {"\xF0\x9F\x98\x80", none},  // U+1F600
        {"\xF4\x8F\xBF\xBF", none},  // U+10FFFF, the last code point
        {"\xED\x9F\xBF", none},      // U+D7FF, below the surrogates
        {"a\xFF", 1},                // never in UTF-8
        {"ab\x80", 2},               // a continuation byte alone
        {"\xC0\x80", 0},             // overlong NUL
        {"\xC1\xBF", 0},             // overlong
        {"\xE0\x80\xAF", 0},         // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", 0},     // overlong four-byte form
        {"\xED\xA0\x80", 0},         // U+D800, a surrogate
        {"\xF4\x90\x80\x80", 0},     // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},     // lead byte beyond the range
        {"x\xC3", 1},                // cut short at the end
        {"\xE2\x82", 0},             // cut short
        {"\xE2\x82x", 0},            // a continuation replaced by ASCII
        {"Gr\xFC\x70pe", 2},         // Latin-1 u umlaut
        {"\xC3\xA9t\xE9", 3},        // valid, then Latin-1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(icsaddle::quote_for_diagnostic(c.text));
        EXPECT_EQ(c.offset, icsaddle::first_invalid_utf8(c.text));
    }
}

}  // namespace
