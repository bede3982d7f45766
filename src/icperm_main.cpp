// icperm: exact and Monte Carlo permutation p-values beside the approximations of icsaddle.
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "icperm/icperm.h"

int main(int argc, char** argv) {
    // A file size limit then makes the write fail with EFBIG, which is reported, instead of
    // killing the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    return icsaddle::run_icperm(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
