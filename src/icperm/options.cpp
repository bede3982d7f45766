// Command line of icperm, read with CLI11.
#include <CLI/CLI.hpp>
#include <sstream>
#include <string>

#include "icperm/icperm.h"
#include "output/output.h"

namespace icsaddle {

namespace {

// Largest value accepted for --samples and --exact-limit: counts stay far inside 64 bits.
constexpr std::uint64_t MAX_COUNT_OPTION = 1000000000000000000ULL;

// Both CLI::App objects built below take this text, so the help from icperm_usage and the parser
// describe the program alike.
constexpr const char* ICPERM_DESCRIPTION =
    "Exact and Monte Carlo permutation p-values of the seven score methods of icsaddle.";

// A decimal integer of digits only (no sign, no blanks), at most `limit`.
bool parse_unsigned(const std::string& text, std::uint64_t limit, std::uint64_t* value) {
    // Without this test an empty text would skip the loop and be accepted as 0.
    if (text.empty()) return false;
    // The number grows in a local, so *value stays untouched when a later character is refused.
    std::uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
        // Tested before multiplying, so v * 10 + digit can neither pass limit nor wrap. With limit
        // 25 and v = 2, digit 5 passes since (25 - 5) / 10 = 2, while digit 6 fails since 19 / 10
        // = 1. The subtraction needs a limit of at least 9.
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// A count option: a decimal integer from `lowest` to `limit`.
CLI::Validator count_validator(std::uint64_t lowest, std::uint64_t limit) {
    // The bounds are captured by copy because the validator is used after this function has
    // returned. CLI11 takes an empty string as acceptance and any other text as the error message.
    return CLI::Validator(
        [lowest, limit](std::string& text) -> std::string {
            std::uint64_t value = 0;
            if (parse_unsigned(text, limit, &value) && value >= lowest) return std::string();
            return "needs a decimal integer from " + std::to_string(lowest) + " to " +
                   std::to_string(limit) + ", not '" + text + "'";
        },
        "");
}

// Only an empty name is refused; whether the file exists or can be opened is not tested here.
CLI::Validator file_name_validator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return text.empty() ? std::string("needs a file name") : std::string();
        },
        "");
}

// The options of icperm on `app`, bound to *options.
void define_options(CLI::App* app, IcpermOptions* options) {
    app->set_version_flag("--version", std::string("icperm ") + ICPERM_VERSION);
    // This must come before the add_option calls, since an option copies the defaults when it is
    // created. A repeated option then takes its last value: --samples 10 --samples 20 gives 20.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app->add_option("--data", options->data_path, "data file to read (default data.txt)")
        ->check(file_name_validator())
        ->type_name("FILE");
    app->add_option("--output", options->output_path, "file to write (default permutation.txt)")
        ->check(file_name_validator())
        ->type_name("FILE");
    app->add_option("--samples", options->samples, "Monte Carlo draws (default 1000000)")
        ->check(count_validator(1, MAX_COUNT_OPTION))
        ->type_name("N");
    // The whole unsigned 64-bit range is accepted, 0 included, whereas --samples starts at 1.
    app->add_option("--seed", options->seed, "seed of the generator (default 20240611)")
        ->check(count_validator(0, UINT64_MAX))
        ->type_name("S");
    app->add_option("--exact-limit", options->exact_limit,
                    "every method exact when C(n, n1) <= L, 0 draws for all (default 10000000)")
        ->check(count_validator(0, MAX_COUNT_OPTION))
        ->type_name("L");
    // IsMember without a filter compares case-sensitively, so "MC" is refused.
    app->add_option("--permutation", options->permutation,
                    "exact: every method exact (a bracket for real scores beyond the exact "
                    "limit); mc: draws; auto: exact where its work is at most about a second, else "
                    "bounds or draws (default: exact when "
                    "C(n, n1) <= L, else auto)")
        ->check(CLI::IsMember({"exact", "mc", "auto"}))
        ->type_name("exact|mc|auto");
    // Disabling the override makes --csv=false an error instead of a way to switch the flag off.
    app->add_flag("--csv", options->csv, "write the rows as CSV instead of the text table")
        ->disable_flag_override();
    app->add_flag("--long-run", options->long_run,
                  "run counts estimated to take more than an hour (otherwise refused before "
                  "they start)")
        ->disable_flag_override();
    app->add_flag("--quiet", options->quiet,
                  "show no progress on standard error, even when it is a terminal")
        ->disable_flag_override();
}

}  // namespace

// Runs the same define_options as the parser, so the help cannot drift from what is accepted. The
// options object is scratch that gives the bindings somewhere to point.
std::string icperm_usage() {
    CLI::App app(ICPERM_DESCRIPTION, "icperm");
    IcpermOptions options;
    define_options(&app, &options);
    return app.help();
}

// Fields whose option is absent keep the value the caller gave them. *message is written only for
// BAD, and *options should be used only after OK.
OptionStatus parse_icperm_options(int argc, const char* const* argv, IcpermOptions* options,
                                  std::string* message) {
    CLI::App app(ICPERM_DESCRIPTION, "icperm");
    define_options(&app, options);
    // CLI11 reports help and version by throwing, and both exceptions derive from ParseError.
    // Their handlers must stay ahead of the general one, or --help would come back as BAD.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return OptionStatus::HELP;
    } catch (const CLI::CallForVersion&) {
        return OptionStatus::VERSION;
    } catch (const CLI::ParseError& e) {
        // Bytes of the command line reach the terminal as escapes only.
        *message = escape_for_diagnostic(e.what());
        return OptionStatus::BAD;
    }
    return OptionStatus::OK;
}

}  // namespace icsaddle
