// End-to-end runs of the built program in a scratch working directory: the result file of valid
// samples, and the diagnostic, exit status and untouched files of every fault.
//
// Faults of the environment: the tests run as root, whom a read-only directory does not stop,
// so "result.txt cannot be created" is provoked by a directory of that name or a symbolic link to
// /dev/full, and "cannot be written" by a file size limit. The read-only directory itself is
// tried only when the tests run as another user.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/steps.h"
#include "driver/driver.h"
#include "driver/driver_test_support.h"

namespace icsaddle {

namespace {

using driver_test::CONVERGENCE_RECORD;
using driver_test::first_phase_converges;
using driver_test::METHOD_CODES;
using driver_test::ProgramRun;
using driver_test::read_bytes;
using driver_test::run_program;
using driver_test::ScratchDir;
using driver_test::source_file;
using driver_test::split_records;
using driver_test::without_elapsed;
using driver_test::write_bytes;

const std::string EARLIER_RESULT = "an earlier result\r\n kept byte for byte\r\n";

std::string example_text() {
    return source_file("examples/four_subjects.txt");
}

// The four-subject example puts every method on the upper bound of its support, which two of
// the C(4, 2) = 6 assignments reach: subject 1 (0, 5.5] lies certainly before subject 4
// (6, open), every other pair overlaps, so the "GM " scores are 1, 0, 0, -1 and the first group
// {1, 2} ties {1, 3}; every other method, too, has two subjects tied at the boundary value.
// One console note per method, with the tie-aware mid-p value 2 / 6 / 2 = 0.1667 beside the
// record's 0.5 / 6.
std::string four_subject_notes() {
    std::string notes;
    for (const char* code : METHOD_CODES) {
        notes += "icsaddle: method \"" + std::string(code) +
                 "\": the statistic is on the upper bound of its support, which 2 of the C(4, 2) "
                 "= 6 assignments reach; the mid-p value counting them all is 0.1667, not the "
                 "8.3333336E-02 of \"result.txt\", which counts one (icperm gives the exact "
                 "p-values)\n";
    }
    return notes;
}

// The header text up to "Statistic=" for n and n1 that fit their fields.
std::string header_prefix(const std::string& code, const std::string& n, const std::string& n1) {
    return " using " + code + "   n=" + n + "   n1=" + n1 + "  Statistic=";
}

// "Elapsed Time =" and a 12-column field: blanks, then digits, a point and three decimals.
bool is_elapsed_record(const std::string& record) {
    const std::string prefix = "Elapsed Time =";
    if (record.size() != 26 || record.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string field = record.substr(prefix.size());
    const std::size_t first = field.find_first_not_of(' ');
    if (first == std::string::npos || field.size() - first < 5 || field[field.size() - 4] != '.') {
        return false;
    }
    for (std::size_t at = first; at < field.size(); ++at) {
        if (at != field.size() - 4 && (field[at] < '0' || field[at] > '9')) return false;
    }
    return true;
}

// Walks a result file record by record and checks its layout: an optional convergence record,
// seven method blocks in run order (header of 51 characters with the given n and n1 fields, its
// empty record, one of the four endings), the elapsed record last. Returns the ending of each
// method: "lower", "upper", "t_hat=0" or "saddlepoint".
std::vector<std::string> check_layout(const std::string& text, const std::string& n_field,
                                      const std::string& n1_field) {
    std::vector<std::string> endings;
    EXPECT_GE(text.size(), 2u);
    EXPECT_EQ("\r\n", text.substr(text.size() - 2));
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool pair_start = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
        const bool pair_end = text[at] == '\n' && at > 0 && text[at - 1] == '\r';
        if ((text[at] == '\r' && !pair_start) || (text[at] == '\n' && !pair_end)) {
            ADD_FAILURE() << "a CR or LF outside a CR LF pair at byte " << at;
            break;
        }
    }
    const std::vector<std::string> r = split_records(text);
    std::size_t i = 0;
    if (!r.empty() && r[0] == CONVERGENCE_RECORD) ++i;
    const std::string mid_p = " the Mid P-value = .5/(n chose n1) =";
    for (const char* code : METHOD_CODES) {
        SCOPED_TRACE(code);
        if (i + 2 > r.size()) {
            ADD_FAILURE() << "file ends before the block";
            return endings;
        }
        EXPECT_EQ(51u, r[i].size()) << r[i];
        EXPECT_EQ(header_prefix(code, n_field, n1_field), r[i].substr(0, 39));
        EXPECT_EQ("", r[i + 1]);
        i += 2;
        if (i >= r.size()) break;
        const std::string& first = r[i];
        if (first == " you hit the lower bound of the support using " + std::string(code) ||
            first == " you hit the upper bound of the support using " + std::string(code)) {
            endings.push_back(first.substr(13, 5));
            EXPECT_EQ(mid_p, r.at(i + 1).substr(0, 36));
            EXPECT_EQ(51u, r.at(i + 1).size());
            EXPECT_EQ(" ", r.at(i + 2));
            i += 3;
        } else if (first == " you can not use Saddlepoint Approx. t_hat=0") {
            endings.push_back("t_hat=0");
            EXPECT_EQ(" ", r.at(i + 1));
            i += 2;
        } else {
            endings.push_back("saddlepoint");
            EXPECT_EQ("P_value using continuous Skovgaard approximation=", first.substr(0, 49));
            EXPECT_EQ(61u, first.size());
            EXPECT_EQ("P_value using the Normal approximation=", r.at(i + 1).substr(0, 39));
            EXPECT_EQ(51u, r.at(i + 1).size());
            EXPECT_EQ("", r.at(i + 2));
            EXPECT_EQ("", r.at(i + 3));
            i += 4;
        }
    }
    EXPECT_EQ(i + 1, r.size()) << "records after the seventh block";
    if (i < r.size()) {
        EXPECT_TRUE(is_elapsed_record(r[i])) << r[i];
        EXPECT_EQ(26u, r[i].size());
    }
    return endings;
}

TEST(Run, ExampleAndItsFreeFormVariantsGiveTheSameResultFile) {
    const std::vector<std::string> variants = {
        example_text(),
        "4\n2\n0 5.5 1 2 8 1 3.5 12 0 6 1000 0\n",
        "4\n2\n0\n5.5\n1\n2\n8\n1\n3.5\n12\n0\n6\n1000\n0\n",
        "4,\n2,\n0, 5.5, 1, 2,8,1,\n3.5 ,12 , 0 ,6,1000,0\n",
        "4 10\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n",
        "\xEF\xBB\xBF"
        "4\r\n2\r\n0 5.5 1\r\n2 8 1\r\n3.5 12 0\r\n6 1000 0\r\n",
        "4\r2\r0 5.5 1\r2 8 1\r3.5 12 0\r6 1000 0\r",
        "  4\n\n 2\n 0.0 55D-1 1\n 2 8Q0 1.0\n 3.5 1.2e1 0\n 6 1000 0 extra\n",
    };
    std::string reference;
    for (std::size_t v = 0; v < variants.size(); ++v) {
        SCOPED_TRACE("variant " + std::to_string(v));
        ScratchDir dir;
        write_bytes(dir.data(), variants[v]);
        const ProgramRun run = run_program(dir);
        EXPECT_EQ(EXIT_STATUS_OK, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(four_subject_notes(), run.err);
        EXPECT_EQ((std::vector<std::string>{"data.txt", "result.txt"}), names_in(dir.work()));
        EXPECT_EQ(variants[v], read_bytes(dir.data()));
        const std::string result = read_bytes(dir.result());
        if (v == 0) {
            check_layout(result, "  4", "  2");
            reference = without_elapsed(result);
        } else {
            EXPECT_EQ(reference, without_elapsed(result));
        }
    }
}

// The result file is written over from its start and then cut to the run's own bytes: an
// earlier file, longer or shorter, leaves nothing behind; a link is written through to its
// target; the file keeps its mode.
TEST(Run, EarlierResultFileIsReplacedWhole) {
    std::string reference;
    {
        ScratchDir dir;
        write_bytes(dir.data(), example_text());
        ASSERT_EQ(EXIT_STATUS_OK, run_program(dir).status);
        reference = read_bytes(dir.result());
    }
    ASSERT_GT(reference.size(), 100u);
    const std::vector<std::string> earlier = {std::string(20000, 'x'), "short\r\n",
                                              std::string(reference.size(), '#'), ""};
    for (std::size_t e = 0; e < earlier.size(); ++e) {
        for (bool link : {false, true}) {
            SCOPED_TRACE("earlier file " + std::to_string(e) + (link ? " behind a link" : ""));
            ScratchDir dir;
            write_bytes(dir.data(), example_text());
            const std::filesystem::path target = link ? dir.root / "elsewhere.txt" : dir.result();
            write_bytes(target, earlier[e]);
            std::filesystem::permissions(target, std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write |
                                                     std::filesystem::perms::group_read);
            if (link) std::filesystem::create_symlink(target, dir.result());
            const ProgramRun run = run_program(dir);
            EXPECT_EQ(EXIT_STATUS_OK, run.status);
            EXPECT_EQ(four_subject_notes(), run.err);
            const std::string result = read_bytes(target);
            EXPECT_EQ(reference.size(), result.size());
            EXPECT_EQ(without_elapsed(reference), without_elapsed(result));
            check_layout(result, "  4", "  2");
            EXPECT_EQ(link, std::filesystem::is_symlink(dir.result()));
            EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                          std::filesystem::perms::group_read,
                      std::filesystem::status(target).permissions());
        }
    }
}

// A write that fails part way (here at a file size limit of 100 bytes, in this process) is
// reported with the limit and leaves the earlier result file as it was, with nothing beside it.
TEST(Run, FailedWriteLeavesTheEarlierResultFile) {
    ScratchDir reference;
    write_bytes(reference.data(), example_text());
    ASSERT_EQ(EXIT_STATUS_OK, run_program(reference).status);
    const std::size_t size = read_bytes(reference.result()).size();

    ScratchDir dir;
    write_bytes(dir.data(), example_text());
    write_bytes(dir.result(), std::string(5000, 'x'));
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    struct rlimit limited = saved;
    limited.rlim_cur = 100;
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    ConsoleText console;
    const int status = run_icsaddle(dir.data().string(), dir.result().string(), &console);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(EXIT_STATUS_OUTPUT_FAULT, status);
    EXPECT_EQ("icsaddle: cannot write \"" + dir.result().string() +
                  "\": File too large (the file size limit of this process, ulimit -f, is 100 "
                  "bytes; the output has " +
                  std::to_string(size) + ")\n",
              console.err);
    EXPECT_EQ(std::string(5000, 'x'), read_bytes(dir.result()));
    EXPECT_EQ((std::vector<std::string>{"data.txt", "result.txt"}), names_in(dir.work()));
}

// n1 = 0, n <= 34: every statistic is 0 and equals both bounds, so each block is the header,
// its empty record, the lower-bound record, the mid-p record with 0.5 and a blank record.
TEST(Run, NoSubjectInTheFirstGroup) {
    ScratchDir dir;
    const std::string text = "5\n0\n0 5.5 0\n2 8 0\n3.5 12 0\n6 1000 0\n1.2 2.385 0\n";
    write_bytes(dir.data(), text);
    write_bytes(dir.result(), EARLIER_RESULT);
    const ProgramRun run = run_program(dir);
    EXPECT_EQ(EXIT_STATUS_OK, run.status);
    EXPECT_EQ("", run.err);
    std::string expected;
    for (const char* code : METHOD_CODES) {
        expected += header_prefix(code, "  5", "  0") + "    0.000000\r\n\r\n";
        expected += " you hit the lower bound of the support using " + std::string(code) + "\r\n";
        expected += " the Mid P-value = .5/(n chose n1) =  0.5000000    \r\n";
        expected += " \r\n";
    }
    EXPECT_EQ((first_phase_converges(text) ? CONVERGENCE_RECORD + "\r\n" : "") + expected,
              without_elapsed(read_bytes(dir.result())));
}

// n1 = n: the statistic and both bounds add the same scores in three orders; every method
// still takes the lower bound.
TEST(Run, EverySubjectInTheFirstGroup) {
    ScratchDir dir;
    write_bytes(dir.data(), "5\n5\n0 5.5 1\n2 8 1\n3.5 12 1\n6 1000 1\n1.2 2.385 1\n");
    const ProgramRun run = run_program(dir);
    EXPECT_EQ(EXIT_STATUS_OK, run.status);
    EXPECT_EQ("", run.err);
    const std::string result = read_bytes(dir.result());
    EXPECT_EQ(std::vector<std::string>(7, "lower"), check_layout(result, "  5", "  5"));
    EXPECT_EQ(7u, [&] {
        std::size_t count = 0;
        for (std::size_t at = 0;
             (at = result.find("=  0.5000000    \r\n", at)) != std::string::npos; ++at) {
            ++count;
        }
        return count;
    }());
}

// n = 1000 identical subjects: every score of a method is the same, so each block ends on the
// lower bound; n shows as "***" with one output-conversion diagnostic per header record. The
// mid-p value 0.5 / C(1000, 500) = 1.8498770e-300 (exact rational arithmetic, 8 digits) takes
// the double form with a three-digit exponent. After the diagnostics, one note per method: every
// assignment gives the statistic, whose mid-p value is then 0.5.
TEST(Run, ThousandSubjectsShowAsterisksAndSevenDiagnostics) {
    ScratchDir dir;
    std::string text = "1000\n500\n";
    for (int i = 0; i < 1000; ++i) text += i < 500 ? "1 2.385 1\n" : "1 2.385 0\n";
    write_bytes(dir.data(), text);
    const ProgramRun run = run_program(dir);
    EXPECT_EQ(EXIT_STATUS_OK, run.status);
    EXPECT_EQ("", run.out);
    const std::string result = read_bytes(dir.result());
    EXPECT_EQ(std::vector<std::string>(7, "lower"), check_layout(result, "***", "500"));
    const std::vector<std::string> records = split_records(result);
    for (const std::string& record : records) {
        if (record.compare(0, 16, " the Mid P-value") == 0) {
            EXPECT_EQ(" the Mid P-value = .5/(n chose n1) = 1.8498770E-300", record);
        }
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = run.err.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(run.err.substr(start, end - start));
    }
    ASSERT_EQ(14u, lines.size()) << run.err;
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ("icsaddle: output conversion error on \"result.txt\": method \"" +
                      std::string(METHOD_CODES[k]) +
                      "\", method header record: n does not fit its field, written as \"***\"",
                  lines[k]);
        EXPECT_EQ("icsaddle: method \"" + std::string(METHOD_CODES[k]) +
                      "\": every assignment gives the same statistic (all scores are equal); the "
                      "mid-p value is 0.5, not the 1.8498770E-300 of \"result.txt\"",
                  lines[7 + k]);
    }
    EXPECT_EQ(first_phase_converges(text),
              result.compare(0, CONVERGENCE_RECORD.size(), CONVERGENCE_RECORD) == 0);
}

// "SGL" puts the first group at an end of its support, but the statistic misses the bound in
// its last bits (support_test.cpp shows the sums): the block still ends on the bound record,
// with nothing on the console about it. In the second sample "GM " also lies on its lower
// bound, which 4 of the C(7, 5) = 21 assignments reach: its scores are 0, 5, 0, 0, -4, -1, 0
// (certainly-earlier minus certainly-later counts, negated), the first group takes -4, -1 and
// three of the four zeros, and the tie-aware mid-p value is 4 / 21 / 2 = 0.09524.
TEST(Run, StatisticOnABoundThatTheExactTestMisses) {
    struct Case {
        std::string text, ending, notes;
    };
    const std::vector<Case> cases = {
        {"6\n4\n2.3125 2.5625 1\n0 4 1\n8.25 10 0\n0.5625 2.0625 1\n0 14.5 0\n0.5 1.75 1\n",
         "upper", ""},
        {"7\n5\n5.5 7.5 1\n1.6875 1.6875 0\n4 6 1\n0 1000 0\n9 11.75 1\n4.25 1000 1\n5.5 7.5 1\n",
         "lower",
         "icsaddle: method \"GM \": the statistic is on the lower bound of its support, which 4 of "
         "the C(7, 5) = 21 assignments reach; the mid-p value counting them all is 0.09524, not "
         "the 2.3809524E-02 of \"result.txt\", which counts one (icperm gives the exact "
         "p-values)\n"},
    };
    for (const auto& [text, ending, notes] : cases) {
        SCOPED_TRACE(ending);
        ScratchDir dir;
        write_bytes(dir.data(), text);
        const ProgramRun run = run_program(dir);
        EXPECT_EQ(EXIT_STATUS_OK, run.status);
        EXPECT_EQ(notes, run.err);
        const std::string n_field = text.substr(0, 1) == "6" ? "  6" : "  7";
        const std::string n1_field = text.substr(0, 1) == "6" ? "  4" : "  5";
        const std::vector<std::string> endings =
            check_layout(read_bytes(dir.result()), n_field, n1_field);
        ASSERT_EQ(7u, endings.size());
        EXPECT_EQ(ending, endings[1]);
    }
}

TEST(Run, EveryInputFaultLeavesBothFilesAsTheyWere) {
    for (const driver_test::BadInput& c : driver_test::bad_inputs()) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_bytes(dir.data(), c.text);
        write_bytes(dir.result(), EARLIER_RESULT);
        const ProgramRun run = run_program(dir);
        EXPECT_EQ(EXIT_STATUS_DATA_FAULT, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ("icsaddle: " + c.message + "\n", run.err);
        EXPECT_EQ(EARLIER_RESULT, read_bytes(dir.result()));
        EXPECT_EQ(c.text, read_bytes(dir.data()));
        EXPECT_EQ((std::vector<std::string>{"data.txt", "result.txt"}), names_in(dir.work()));
    }
}

TEST(Run, MissingDataFileCreatesNothing) {
    for (const bool earlier_result : {false, true}) {
        SCOPED_TRACE(earlier_result ? "with an earlier result file" : "in an empty directory");
        ScratchDir dir;
        if (earlier_result) write_bytes(dir.result(), EARLIER_RESULT);
        const ProgramRun run = run_program(dir);
        EXPECT_EQ(EXIT_STATUS_DATA_FAULT, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ("icsaddle: data.txt: cannot open: No such file or directory\n", run.err);
        EXPECT_FALSE(std::filesystem::exists(dir.data()));
        if (earlier_result) {
            EXPECT_EQ(EARLIER_RESULT, read_bytes(dir.result()));
        } else {
            EXPECT_TRUE(names_in(dir.work()).empty());
        }
    }
}

TEST(Run, DataFileThatIsADirectory) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.data());
    write_bytes(dir.result(), EARLIER_RESULT);
    const ProgramRun run = run_program(dir);
    EXPECT_EQ(EXIT_STATUS_DATA_FAULT, run.status);
    EXPECT_EQ("icsaddle: data.txt: cannot read: Is a directory\n", run.err);
    EXPECT_EQ(EARLIER_RESULT, read_bytes(dir.result()));
}

TEST(Run, ResultFileThatCannotBeCreatedOrWritten) {
    struct Case {
        const char* what;
        void (*make_result)(const std::filesystem::path&);
        std::string diagnostic;
    };
    const std::vector<Case> cases = {
        {"a directory named result.txt",
         [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "icsaddle: cannot create \"result.txt\": Is a directory\n"},
        // A device is refused before anything is computed, as every file that is no regular file.
        {"a link to /dev/full",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/full", p); },
         "icsaddle: cannot create \"result.txt\": a character device, not a regular file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_bytes(dir.data(), example_text());
        c.make_result(dir.result());
        const ProgramRun run = run_program(dir);
        EXPECT_EQ(EXIT_STATUS_OUTPUT_FAULT, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(c.diagnostic, run.err);
        EXPECT_EQ(example_text(), read_bytes(dir.data()));
    }
}

TEST(Run, ReadOnlyDirectory) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory";
    ScratchDir dir;
    write_bytes(dir.data(), example_text());
    std::filesystem::permissions(
        dir.work(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const ProgramRun run = run_program(dir);
    EXPECT_EQ(EXIT_STATUS_OUTPUT_FAULT, run.status);
    EXPECT_EQ("icsaddle: cannot create \"result.txt\": Permission denied\n", run.err);
    EXPECT_FALSE(std::filesystem::exists(dir.result()));
}

}  // namespace

}  // namespace icsaddle
