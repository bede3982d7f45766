// Command line of icperm.
#include <cstring>
#include <string>

#include "icperm/icperm.h"
#include "output/output.h"

namespace icsaddle {

namespace {

// Largest value accepted for --samples and --exact-limit: counts stay far inside 64 bits.
constexpr std::uint64_t MAX_COUNT_OPTION = 1000000000000000000ULL;

// A decimal integer of digits only (no sign, no blanks), at most `limit`.
bool parse_unsigned(const std::string& text, std::uint64_t limit, std::uint64_t* value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

}  // namespace

std::string icperm_usage() {
    return "usage: icperm [options]\n"
           "Exact and Monte Carlo permutation p-values of the seven score methods of icsaddle.\n"
           "  --data FILE         data file to read (default data.txt)\n"
           "  --output FILE       file to write (default permutation.txt)\n"
           "  --samples N         Monte Carlo draws, N >= 1 (default 1000000)\n"
           "  --seed S            seed of the generator, 0 <= S < 2^64 (default 20240611)\n"
           "  --exact-limit L     enumerate every assignment when C(n, n1) <= L\n"
           "                      (default 10000000)\n"
           "  --csv               write the rows as CSV instead of the text table\n"
           "  --long-run          run an enumeration or draws estimated to take more than an\n"
           "                      hour (otherwise refused after a short measurement)\n"
           "  --help              show this text and exit\n"
           "  --version           show the version and exit\n";
}

OptionStatus parse_icperm_options(int argc, const char* const* argv, IcpermOptions* options,
                                  std::string* message) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") return OptionStatus::HELP;
        if (arg == "--version") return OptionStatus::VERSION;
        if (arg == "--csv") {
            options->csv = true;
            continue;
        }
        if (arg == "--long-run") {
            options->long_run = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool has_value = false;
        const std::size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
        const bool valued = name == "--data" || name == "--output" || name == "--samples" ||
                            name == "--seed" || name == "--exact-limit";
        if (!valued) {
            if (arg.compare(0, 1, "-") == 0) {
                *message = "unknown option '" + escape_for_diagnostic(arg) + "'";
            } else {
                *message = "unexpected argument '" + escape_for_diagnostic(arg) + "'";
            }
            return OptionStatus::BAD;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                *message = "option " + name + " needs a value";
                return OptionStatus::BAD;
            }
            value = argv[++i];
        }
        if (name == "--data" || name == "--output") {
            if (value.empty()) {
                *message = "option " + name + " needs a file name";
                return OptionStatus::BAD;
            }
            (name == "--data" ? options->data_path : options->output_path) = value;
            continue;
        }
        std::uint64_t number = 0;
        const std::uint64_t limit = name == "--seed" ? UINT64_MAX : MAX_COUNT_OPTION;
        // The smallest value the option accepts: at least one Monte Carlo draw.
        const char* const lowest = name == "--samples" ? "1" : "0";
        if (!parse_unsigned(value, limit, &number)) {
            *message = "option " + name + " needs a decimal integer from " + lowest + " to " +
                       std::to_string(limit) + ", not '" + escape_for_diagnostic(value) + "'";
            return OptionStatus::BAD;
        }
        if (name == "--samples") {
            if (number == 0) {
                *message = "option --samples needs at least one draw";
                return OptionStatus::BAD;
            }
            options->samples = number;
        } else if (name == "--seed") {
            options->seed = number;
        } else {
            options->exact_limit = number;
        }
    }
    return OptionStatus::OK;
}

}  // namespace icsaddle
