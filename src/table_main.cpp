// The table mode of icsaddle (tablemode/tablemode.h): `icsaddle FILE [options]` starts this
// program in its place. Console text is printed when the run has ended.
#include <csignal>

#include "tablemode/tablemode.h"

int main(int argc, char** argv) {
    // A file size limit then makes a write fail with EFBIG, which is reported, instead of
    // killing the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // Whatever escapes the run (run_table_mode catches what it knows of) ends with a message and
    // exit status 2, never an abort.
    try {
        icsaddle::ConsoleText console;
        const int status = icsaddle::run_table_mode(argc, argv, &console);
        return icsaddle::print_console(icsaddle::PROGRAM_NAME, console, status);
    } catch (...) {
        return icsaddle::escaped_exception_status(icsaddle::PROGRAM_NAME);
    }
}
