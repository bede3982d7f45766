// icperm: exact and Monte Carlo permutation p-values beside the approximations of icsaddle.
#include <unistd.h>

#include <iostream>

#include "icperm/icperm.h"

int main(int argc, char** argv) {
    return icsaddle::run_icperm(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
