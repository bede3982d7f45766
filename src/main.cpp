// icsaddle: two-sample test for interval-censored data; reads "data.txt", writes "result.txt".
#include <iostream>

#include "driver/driver.h"

int main() {
    return RUN_ICSADDLE(DATA_FILE_NAME, RESULT_FILE_NAME, std::cout, std::cerr);
}
