#include "driver/result_file.h"
