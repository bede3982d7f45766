// The table mode of icsaddle (tablemode/tablemode.h): `icsaddle FILE [options]` starts this
// program in its place. Console text is printed when the run has ended.
#include <csignal>
#include <cstdio>

#include "tablemode/tablemode.h"

int main(int argc, char** argv) {
    // A file size limit then makes a write fail with EFBIG, which is reported, instead of
    // killing the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    icsaddle::ConsoleText console;
    const int status = icsaddle::run_table_mode(argc, argv, &console);
    std::fwrite(console.out.data(), 1, console.out.size(), stdout);
    std::fwrite(console.err.data(), 1, console.err.size(), stderr);
    return status;
}
