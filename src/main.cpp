// icsaddle: two-sample test for interval-censored data. With no arguments the classic mode:
// reads "data.txt", writes "result.txt". With arguments the table mode: `icsaddle FILE
// [options]` (tablemode/tablemode.h). Console text is printed with stdio when the run has
// ended: no stream, so the start of the classic mode sets up no locale.
#include <csignal>
#include <cstdio>

#include "driver/driver.h"
#include "tablemode/tablemode.h"

int main(int argc, char** argv) {
    // A file size limit then makes the write fail with EFBIG, which is reported, instead of
    // killing the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    icsaddle::ConsoleText console;
    const int status = argc > 1 ? icsaddle::run_table_mode(argc, argv, &console)
                                : icsaddle::run_icsaddle(icsaddle::DATA_FILE_NAME,
                                                         icsaddle::RESULT_FILE_NAME, &console);
    std::fwrite(console.out.data(), 1, console.out.size(), stdout);
    std::fwrite(console.err.data(), 1, console.err.size(), stderr);
    return status;
}
