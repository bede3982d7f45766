// The table mode of icsaddle (tablemode/tablemode.h): `icsaddle FILE [options]` starts this
// program in its place. Console text is printed when the run has ended.
#include <cstdio>

#include "tablemode/tablemode.h"

int main(int argc, char** argv) {
    icsaddle::ConsoleText console;
    const int status = icsaddle::run_table_mode(argc, argv, &console);
    std::fwrite(console.out.data(), 1, console.out.size(), stdout);
    std::fwrite(console.err.data(), 1, console.err.size(), stderr);
    return status;
}
