// icsaddle: two-sample test for interval-censored data. With no arguments the classic mode:
// reads "data.txt", writes "result.txt". With arguments the table mode, `icsaddle FILE
// [options]`, which is the program TABLE_MODE_PROGRAM beside this one: it is started in this
// process's place, so that the command-line and JSON libraries of the table mode (and the
// stream set-up they bring) add nothing to the start of the classic mode. Console text is
// printed with plain writes when the run has ended: no stream, so the classic start sets up no
// locale.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "tablemode/tablemode.h"

namespace {

// The table-mode program in the folder of the running executable.
std::string table_mode_path() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return icsaddle::TABLE_MODE_PROGRAM;
    const std::string path(self, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + icsaddle::TABLE_MODE_PROGRAM;
}

int start_table_mode(char** argv) {
    const std::string path = table_mode_path();
    execv(path.c_str(), argv);
    std::fprintf(stderr, "%s: cannot start the table mode \"%s\": %s\n", icsaddle::PROGRAM_NAME,
                 path.c_str(), std::strerror(errno));
    return icsaddle::EXIT_STATUS_OUTPUT_FAULT;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return start_table_mode(argv);
    // A file size limit then makes the write fail with EFBIG, which is reported, instead of
    // killing the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        icsaddle::ConsoleText console;
        const int status =
            icsaddle::run_icsaddle(icsaddle::DATA_FILE_NAME, icsaddle::RESULT_FILE_NAME, &console);
        return icsaddle::print_console(icsaddle::PROGRAM_NAME, console, status);
    } catch (...) {
        return icsaddle::escaped_exception_status(icsaddle::PROGRAM_NAME);
    }
}
