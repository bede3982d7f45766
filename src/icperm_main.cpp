// icperm: exact and Monte Carlo permutation p-values beside the approximations of icsaddle.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <sstream>

#include "icperm/icperm.h"

int main(int argc, char** argv) {
    // A file size limit then makes the write fail with EFBIG, which is reported, instead of
    // killing the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // Whatever escapes the run ends with a message and exit status 2, never an abort. The text
    // for standard output (help, version) is written whole at the end, and its loss is a fault;
    // standard error carries the progress line as the run goes.
    try {
        std::ostringstream out;
        const int status =
            icsaddle::run_icperm(argc, argv, out, std::cerr, isatty(STDERR_FILENO) == 1);
        std::cerr.flush();
        icsaddle::ConsoleText console;
        console.out = out.str();
        return icsaddle::print_console(icsaddle::ICPERM_NAME, console, status);
    } catch (...) {
        return icsaddle::escaped_exception_status(icsaddle::ICPERM_NAME);
    }
}
