// The input of a study: a file's bytes and the study in them, in either layout, or a study held
// as columns.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "output/output.h"
#include "study/study.h"

namespace icsaddle {

namespace {

// Gets a study into memory from one of two sources, a file's text or columns already held by the
// caller. For a file, the bytes are read whole into a string first, and that text is then tested
// for the classic layout and given to the matching parser. Each route fills the same table inside
// the study and records which layout it came from. Failures come back as false with a message, or
// as a table report for columns, while memory running out in the table parser is thrown.
constexpr std::size_t INPUT_READ_CHUNK = 1 << 16;

// The classic file's group labels as a table would write them, in sort order.
constexpr const char* CLASSIC_SECOND_LABEL = "0";
constexpr const char* CLASSIC_FIRST_LABEL = "1";

bool read_classic_study(const std::string& text, const std::string& name,
                        const TableOptions& options, Study* study, std::string* message) {
    IntervalSample read;
    const InputReport report = read_data_text(text, name, SubjectLimit::NONE, &read);
    if (report.status != InputStatus::OK) {
        *message = report.message;
        return false;
    }
    TableSample& table = study->table;
    table.sample = classic_sample(read);
    // Labels and sizes share one index, 0 for group "0" and 1 for group "1": with n = 10 and n1 =
    // 4 the sizes are {6, 4}.
    table.labels = {CLASSIC_SECOND_LABEL, CLASSIC_FIRST_LABEL};
    table.sizes = {read.n - read.n1, read.n1};
    table.labels_numeric = true;
    table.first_group = 1;
    const std::string& first = options.first_label;
    if (first == CLASSIC_SECOND_LABEL) {
        // Naming "0" as the first group changes the index and flips each subject's flag together;
        // labels and sizes stay in sort order.
        table.first_group = 0;
        for (unsigned char& flag : table.sample.first) flag = static_cast<unsigned char>(1 - flag);
    } else if (!first.empty() && first != CLASSIC_FIRST_LABEL) {
        *message = name + ": no group is labelled " + quote_token(first) +
                   "; the groups of the classic layout are \"0\" and \"1\"";
        return false;
    }
    if (table.sizes[0] == 0 || table.sizes[1] == 0) {
        *message = name + ": only group " +
                   (table.sizes[0] == 0 ? std::string(CLASSIC_FIRST_LABEL)
                                        : std::string(CLASSIC_SECOND_LABEL)) +
                   " has subjects (n1 = " + std::to_string(read.n1) +
                   "); the test compares two groups";
        return false;
    }
    return true;
}

}  // namespace

bool read_input_file(const std::string& path, std::string* text, std::string* message) {
    off_t size = 0;
    const int descriptor = open_input_file(path, &size, message);
    if (descriptor < 0) return false;
    text->clear();
    // The size only saves reallocations; the loop below reads until end of file, whatever size was
    // reported.
    if (size > 0) text->reserve(static_cast<std::size_t>(size));
    std::string chunk(INPUT_READ_CHUNK, '\0');
    for (;;) {
        const ssize_t got = read(descriptor, &chunk[0], chunk.size());
        // A signal interrupted the read before any byte arrived, so the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved before close, which may overwrite errno and so change the reason reported.
            const int error = errno;
            close(descriptor);
            *message = escape_for_diagnostic(path) + ": cannot read: " + std::strerror(error);
            return false;
        }
        if (got == 0) break;
        // Only the first got bytes are new; the rest of the chunk may still hold bytes of an
        // earlier read.
        text->append(chunk, 0, static_cast<std::size_t>(got));
    }
    close(descriptor);
    return true;
}

TableReport frame_study(const TableColumns& columns, const TableOptions& options, Study* study) {
    // Columns have no file, so a name left from an earlier use of this study is removed.
    study->file.clear();
    study->layout = StudyLayout::FRAME;
    return read_table_columns(columns, options, &study->table);
}

bool read_study(const std::string& text, const std::string& name, const TableOptions& options,
                Study* study, std::string* message) {
    study->file = name;
    if (is_classic_layout(text)) {
        study->layout = StudyLayout::CLASSIC;
        return read_classic_study(text, name, options, study, message);
    }
    study->layout = StudyLayout::TABLE;
    const TableReport report = read_table_text(text, name, options, &study->table);
    // Memory is no fault of the file: the run's own handler reports it (exit status 2).
    if (report.status == TableStatus::OUT_OF_MEMORY) throw std::bad_alloc();
    if (report.status != TableStatus::OK) {
        *message = report.message;
        return false;
    }
    return true;
}

}  // namespace icsaddle
