// The table mode of icsaddle (tablemode/tablemode.h): `icsaddle FILE [options]` starts this
// program in its place. Console text is printed when the run has ended.
#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "tablemode/tablemode.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // One allocator arena for every thread: the storage a method frees on its thread is then
    // reused by the next method and by the groups' fits, instead of staying in that thread's
    // arena while the next one grows its own (at 10^6 subjects the peak rose from some 240 to
    // 300 MB). The engine allocates its storage once per fit, so the arena's lock costs nothing
    // measurable.
    mallopt(M_ARENA_MAX, 1);
#endif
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
