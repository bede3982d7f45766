// icsaddle: two-sample test for interval-censored data; reads "data.txt", writes "result.txt".
// Console text is printed with stdio when the run has ended: no stream, so the start of the
// program sets up no locale.
#include <csignal>
#include <cstdio>

#include "driver/driver.h"

int main() {
    // A file size limit then makes the write fail with EFBIG, which is reported, instead of
    // killing the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    icsaddle::ConsoleText console;
    const int status =
        icsaddle::run_icsaddle(icsaddle::DATA_FILE_NAME, icsaddle::RESULT_FILE_NAME, &console);
    std::fwrite(console.out.data(), 1, console.out.size(), stdout);
    std::fwrite(console.err.data(), 1, console.err.size(), stderr);
    return status;
}
