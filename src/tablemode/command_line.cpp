// The command line of the table mode, read with CLI11.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "output/output.h"
#include "tablemode/steps.h"

namespace icsaddle {

namespace {

// The adjacent literals join into one string, so a piece that runs on into the next must carry its
// own trailing blank. The one \n separates the test's summary from the note on the classic mode.
constexpr const char* DESCRIPTION =
    "Two-group test for interval-censored event times: the pooled NPMLE by EM-ICM, seven score "
    "methods, saddlepoint (Skovgaard), normal and permutation p-values, and per method a time "
    "ratio with its confidence interval by inverting the test.\n"
    "With no arguments icsaddle runs the classic mode: data.txt in, result.txt out.";

// Printed below the options by --help, with each line broken by hand. The exit statuses and the
// classic layout are stated here as plain text, so a change to either in the code must be repeated
// here.
constexpr const char* FOOTER =
    "FILE is a delimited table with a header row (comma, semicolon, tab or blanks; quoting as\n"
    "RFC 4180), one row per subject: a left end, a right end and a group label. Open below:\n"
    "empty, NA, 0 or -Inf; open above: empty, NA or Inf; left = right is an exact time. A file\n"
    "whose first line is a lone integer is read in the classic layout (n, n1, then left, right,\n"
    "group per subject; a right end of 1000 is open above), with no limit on n; --sep, --left,\n"
    "--right and --group do not apply to it, and --first names group 0 or 1.\n"
    "\n"
    "Progress is shown on standard error when it is a terminal (not with --quiet).\n"
    "\n"
    "The time ratio theta of a method: its statistic is at its null mean when the first group's\n"
    "times are divided by theta (theta > 1: the first group's times are longer); its interval\n"
    "holds every theta whose two-sided p-value is at least 1 - level.\n"
    "\n"
    "Exit status: 0 ok; 1 a fault of the input file (file, line, column and rule are named,\n"
    "nothing is written); 2 an output file cannot be written, or a bad command line (also a\n"
    "report lost on standard output, or memory run out); 3 a numerical fault; 130 or 143\n"
    "stopped by SIGINT or SIGTERM, nothing written.";

// A count option: decimal digits only (no sign, no blanks, no exponent), from `lowest` to
// `highest`.
CLI::Validator count_validator(std::uint64_t lowest, std::uint64_t highest) {
    // Built once, outside the lambda, and copied into it: the validator is called during the
    // parse, long after this function has returned, so it may hold no reference to a local.
    const std::string description =
        "INTEGER in [" + std::to_string(lowest) + ", " + std::to_string(highest) + "]";
    // CLI11 takes an empty string from a validator as acceptance and any other string as the error
    // message.
    return CLI::Validator(
        [lowest, highest, description](std::string& text) -> std::string {
            std::uint64_t value = 0;
            // An empty value has no digit to fail on and would otherwise read as 0, which is in
            // range when lowest is 0.
            bool fits = !text.empty();
            for (char c : text) {
                if (c < '0' || c > '9') {
                    fits = false;
                    break;
                }
                const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
                // Tested before the multiplication, so that value * 10 + digit can neither pass
                // highest nor wrap, even with highest at UINT64_MAX. With highest 100, "100"
                // reaches value 10 and digit 0: 10 > 100 / 10 is false and 100 is kept. "101"
                // reaches value 10 and digit 1: 10 > 99 / 10 = 9, refused. The subtraction is
                // unsigned, so highest has to be at least 9.
                if (value > (highest - digit) / 10) {
                    fits = false;
                    break;
                }
                value = value * 10 + digit;
            }
            // The lower bound can be judged only when all digits are in, since a prefix of a good
            // number may lie below it. Leading zeros do no harm: "007" is 7.
            if (!fits || value < lowest) {
                return "'" + text + "' is not a decimal " + description;
            }
            return std::string();
        },
        "");
}

// The confidence level: a decimal number strictly between 0 and 1 ("0.95", "0.9", ".99").
CLI::Validator level_validator() {
    // The characters are checked first because strtod alone would also take signs, exponents,
    // blanks, hexadecimal, infinity and NaN, or stop quietly at the first character it cannot use.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // Digits are counted apart from the point so that "." alone, which passes the
            // character check, is still refused.
            std::size_t digits = 0;
            bool point = false;
            bool plain = !text.empty();
            for (char c : text) {
                if (c >= '0' && c <= '9') {
                    ++digits;
                } else if (c == '.' && !point) {
                    point = true;
                } else {
                    plain = false;
                }
            }
            // A text that fails the checks is given 0.0, which lies outside the open interval, so
            // the one test below refuses malformed and out-of-range values alike. That test is
            // made on the rounded double: a long run of nines that rounds to 1 is refused too.
            const double value = plain && digits > 0 ? std::strtod(text.c_str(), nullptr) : 0.0;
            if (!(value > 0.0 && value < 1.0)) {
                return "'" + text + "' is not a decimal number between 0 and 1 (such as 0.95)";
            }
            return std::string();
        },
        "");
}

// Only emptiness is checked, as in --csv "". Whether the file can be opened is not known from the
// command line.
CLI::Validator file_name_validator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return text.empty() ? std::string("needs a file name") : std::string();
        },
        "");
}

// A picture's name must say its form: .svg, .png or .pdf (in any case).
CLI::Validator picture_name_validator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // picture_format_of needs a place for the form, but only its yes or no counts here;
            // the form found is dropped.
            PictureFormat format = PictureFormat::SVG;
            if (picture_format_of(text, &format)) return std::string();
            return "'" + text + "' does not end in .svg, .png or .pdf (the picture's form)";
        },
        "");
}

// The keys come out in the map's sorted order, not in the order in which the map was written.
// Taking them from the map that value_of searches keeps the accepted words and their meanings in
// step.
template <typename Value>
std::vector<std::string> keys_of(const std::map<std::string, Value>& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

std::string lower_case(const std::string& text) {
    std::string lower = text;
    // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast to unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The value of a key that IsMember accepted (in any case).
template <typename Value>
Value value_of(const std::map<std::string, Value>& map, const std::string& key) {
    // Both sides are lowered, so "AUTO" finds "auto". A plain map lookup would miss it, as the
    // map's own order respects case.
    for (const auto& entry : map) {
        if (lower_case(entry.first) == lower_case(key)) return entry.second;
    }
    // Reached only by a key that is not in the map. IsMember keeps typed words from getting here,
    // but the initial strings set in the parser must be keys as well: a misspelt "two-sided" would
    // end here and give "greater", the first key in sorted order. The map must not be empty.
    return map.begin()->second;
}

// The library's message for standard error, each line shown by escape_for_diagnostic: it
// repeats what was typed, and a value holding ESC or BEL must not reach the terminal raw.
std::string escaped_lines(const std::string& text) {
    // The text is cut at its line feeds and these are put back by hand, so the message keeps its
    // lines whatever escape_for_diagnostic does with a line feed.
    std::string shown;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        shown += escape_for_diagnostic(text.substr(start, end - start));
        if (end < text.size()) shown += '\n';
        // Steps over the line feed. For the last line end is the size, so start passes it and the
        // loop stops. "a\n" gives "a" and one line feed, with no empty line after it.
        start = end + 1;
    }
    return shown;
}

}  // namespace

// The names for EXACT, MONTE_CARLO and AUTO are the words that --permutation accepts; "none" is
// not one of them, as that mode is chosen by leaving the option out. The switch has no default, so
// a compiler that checks switches over enums can point out a mode added later. The strings are
// literals and need no freeing.
const char* permutation_mode_name(PermutationMode mode) {
    switch (mode) {
        case PermutationMode::EXACT:
            return "exact";
        case PermutationMode::MONTE_CARLO:
            return "mc";
        case PermutationMode::AUTO:
            return "auto";
        case PermutationMode::NONE:
            break;
    }
    return "none";
}

// CLI11 writes most values straight into *options during the parse, and the words for engine, mode
// and the like are translated afterwards. What is not given keeps the value the caller had there,
// for the directly bound fields. After BAD, HELP or VERSION *options may be partly filled and
// should not be used. *text is set for those three and left alone on OK. Exceptions that are not
// CLI11 parse errors pass through to the caller.
CommandLineStatus parse_table_mode_command_line(int argc, const char* const* argv,
                                                TableModeOptions* options, std::string* text) {
    CLI::App app(DESCRIPTION, PROGRAM_NAME);
    app.footer(FOOTER);
    app.set_version_flag("--version", std::string(PROGRAM_NAME) + " " + ICSADDLE_VERSION);
    // An option copies these defaults when it is added, so this must stand before the add_option
    // calls. A repeated option then takes its last value instead of being an error: --seed 1
    // --seed 2 gives 2.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // These maps serve twice: their keys are the words the options accept, and value_of turns the
    // accepted word into the enum after the parse.
    const std::map<std::string, Engine> engines = {
        {"auto", Engine::AUTO}, {"classic", Engine::CLASSIC}, {"fast", Engine::FAST}};
    const std::map<std::string, Alternative> alternatives = {{"two-sided", Alternative::TWO_SIDED},
                                                             {"less", Alternative::LESS},
                                                             {"greater", Alternative::GREATER}};
    const std::map<std::string, PermutationMode> permutations = {
        {"exact", PermutationMode::EXACT},
        {"mc", PermutationMode::MONTE_CARLO},
        {"auto", PermutationMode::AUTO}};
    // The signs "," and ";" are accepted beside their names, though the help lists the names only.
    const std::map<std::string, Separator> separators = {
        {"auto", Separator::AUTO},           {"comma", Separator::COMMA}, {",", Separator::COMMA},
        {"semicolon", Separator::SEMICOLON}, {";", Separator::SEMICOLON}, {"tab", Separator::TAB},
        {"blanks", Separator::BLANKS}};
    std::string engine = "auto";
    std::string alternative = "two-sided";
    std::string saddlepoint = "continuous";
    const std::map<std::string, Saddlepoint> saddlepoints = {
        {"continuous", Saddlepoint::CONTINUOUS}, {"lattice", Saddlepoint::LATTICE}};
    // Left empty to mark that --permutation was not given, which becomes NONE below. An empty word
    // cannot be typed instead, because it is not a key of permutations.
    std::string permutation_mode;
    std::string separator = "auto";

    std::vector<std::string> method_codes;
    app.add_option("FILE", options->file, "the study's table (or a classic-layout file)")
        ->required()
        ->check(file_name_validator())
        ->type_name("FILE");
    app.add_option("--csv", options->csv_path, "write one row per method to this CSV file")
        ->check(file_name_validator())
        ->type_name("FILE");
    app.add_option("--json", options->json_path, "write the whole report to this JSON file")
        ->check(file_name_validator())
        ->type_name("FILE");
    app.add_option("--curve", options->curve_path,
                   "write the pooled fit and each group's NPMLE to this CSV file")
        ->check(file_name_validator())
        ->type_name("FILE");
    // Kept as a pointer because the picture's options below name it in needs(): any of them
    // without --plot is a parse error instead of being ignored.
    CLI::Option* plot =
        app.add_option("--plot", options->plot_path,
                       "draw each group's NPMLE survival curve and the p-values in this file: "
                       "SVG, or rendered as PNG or PDF, by its extension .svg, .png or .pdf")
            ->check(file_name_validator())
            ->check(picture_name_validator())
            ->type_name("FILE");
    // has_title tells --title "" (no title) from an absent --title (the file's name); the title
    // string is empty in both cases unless the caller preset it.
    app.add_option("--title", options->title,
                   "title of the picture (default the input file's name; \"\" for none)")
        ->type_name("TEXT")
        ->needs(plot)
        ->each([options](const std::string&) { options->has_title = true; });
    app.add_option("--ylab", options->survival_label,
                   "label of the picture's survival axis (default survival)")
        ->type_name("TEXT")
        ->needs(plot);
    // The default named in the help is only text. The number used is the one already in *options,
    // so the two must be changed together; the same holds for the other defaults quoted in these
    // help texts.
    app.add_option("--width", options->width, "width of the picture in pixels (default 800)")
        ->check(count_validator(static_cast<std::uint64_t>(PLOT_MIN_WIDTH),
                                static_cast<std::uint64_t>(PLOT_MAX_SIDE)))
        ->type_name("PIXELS")
        ->needs(plot);
    app.add_option("--height", options->height, "height of the picture in pixels (default 500)")
        ->check(count_validator(static_cast<std::uint64_t>(PLOT_MIN_HEIGHT),
                                static_cast<std::uint64_t>(PLOT_MAX_SIDE)))
        ->type_name("PIXELS")
        ->needs(plot);
    app.add_flag("--plot-pooled", options->plot_pooled, "draw the pooled fit too")->needs(plot);
    app.add_option("--time-label", options->time_label,
                   "label of the picture's time axis, with its unit (default time)")
        ->type_name("TEXT")
        ->needs(plot);
    app.add_flag("--log-time", options->log_time, "draw the time axis on a logarithmic scale")
        ->needs(plot);
    // TakeAll overrides the TakeLast default, so repeated --methods add up in the order typed. No
    // delimiter is set: CLI11 leaves the commas in place, and the values go whole to method_list,
    // which matters for codes such as FH(rho,gamma) that hold a comma themselves.
    app.add_option("--methods", method_codes,
                   "the methods to run, in this order (codes SGE,SGL,GM,PPL,LR,FS,SZZ and "
                   "FH(rho,gamma), the weight s^rho (1-s)^gamma; default the seven)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("LIST");
    // The empty description keeps CLI11 from adding its own list of accepted words to the help,
    // where type_name already shows them.
    app.add_option("--alternative", alternative,
                   "the alternative of the p_value column, chosen before seeing the data: the "
                   "first group's score sum against its null mean (default two-sided)")
        ->check(CLI::IsMember(keys_of(alternatives), CLI::ignore_case).description(""))
        ->type_name("two-sided|less|greater");
    app.add_option("--saddlepoint", saddlepoint,
                   "the saddlepoint approximation's form: continuous, or lattice (the mid-p of a "
                   "lattice of sums by continuity-corrected tails; default continuous)")
        ->check(CLI::IsMember(keys_of(saddlepoints), CLI::ignore_case).description(""))
        ->type_name("continuous|lattice");
    app.add_option("--engine", engine, "estimation engine (default auto)")
        ->check(CLI::IsMember(keys_of(engines), CLI::ignore_case).description(""))
        ->type_name("auto|classic|fast");
    CLI::Option* permutation =
        app.add_option("--permutation", permutation_mode,
                       "permutation p-values too: exact, Monte Carlo draws, or auto (exact where "
                       "its work is at most about a second, else bounds or draws)")
            ->check(CLI::IsMember(keys_of(permutations), CLI::ignore_case).description(""))
            ->type_name("exact|mc|auto");
    app.add_option("--samples", options->samples, "Monte Carlo draws (default 1000000)")
        ->check(count_validator(1, TABLE_MAX_COUNT_OPTION))
        ->type_name("N")
        ->needs(permutation);
    app.add_option("--seed", options->seed, "seed of the Monte Carlo draws (default 20240611)")
        ->check(count_validator(0, UINT64_MAX))
        ->type_name("S")
        ->needs(permutation);
    // Not tied to --permutation, since the limit also governs the enumeration used where the
    // saddlepoint approximation fails. 0 is allowed here, unlike for --samples.
    app.add_option("--exact-limit", options->exact_limit,
                   "most assignments enumerated for real-valued scores, by --permutation exact and "
                   "where the saddlepoint approximation fails (lattice scores take the exact law "
                   "where it is cheap; default 10000000)")
        ->check(count_validator(0, TABLE_MAX_COUNT_OPTION))
        ->type_name("L");
    // Joined at run time so that the number of subjects shown follows the constant.
    const std::string estimate_help = "estimate each method's time ratio also above " +
                                      std::to_string(TIME_RATIO_AUTO_MAX_SUBJECTS) + " subjects";
    CLI::Option* estimate = app.add_flag("--estimate", estimate_help);
    // excludes() makes the pair a parse error when both are given, so the choice made after the
    // parse never has to rank one above the other.
    CLI::Option* no_estimate =
        app.add_flag("--no-estimate", "do not estimate the time ratios")->excludes(estimate);
    app.add_option("--level", options->time_ratio.level,
                   "confidence level of the time ratio's interval (default 0.95)")
        ->check(level_validator())
        ->type_name("P")
        ->excludes(no_estimate);
    app.add_flag("--long-run", options->long_run,
                 "run permutation counts estimated to take more than an hour (otherwise refused "
                 "before they start)")
        ->needs(permutation);
    // Taken as typed, with no check here: the labels are known only once the table has been read,
    // and order_labels then matches this one exactly or, failing that, in any case.
    app.add_option("--first", options->table.first_label,
                   "label of the group whose scores are summed (default: the label that sorts "
                   "first)")
        ->type_name("LABEL");
    app.add_option("--sep", separator, "field separator (default auto: from the header row)")
        ->check(CLI::IsMember(keys_of(separators), CLI::ignore_case).description(""))
        ->type_name("auto|comma|semicolon|tab|blanks");
    app.add_flag("--group-fits", options->group_fits,
                 "each group's own NPMLE (its median) from 500,000 subjects on too, where it takes "
                 "about as long again as the analysis (always fitted for --curve and --plot)");
    app.add_flag("--quiet", options->quiet,
                 "no progress line on standard error (shown on a terminal after a second)");
    app.add_option("--left", options->table.left_column,
                   "column of the left ends (default: left, L or lower)")
        ->type_name("NAME");
    app.add_option("--right", options->table.right_column,
                   "column of the right ends (default: right, R or upper)")
        ->type_name("NAME");
    app.add_option("--group", options->table.group_column,
                   "column of the group labels (default: group)")
        ->type_name("NAME");
    // Read into a local string first and split after the parse, because each LABEL=VALUE pair
    // needs checks of its own.
    std::string trend_scores;
    CLI::Option* trend =
        app.add_flag("--trend", options->trend,
                     "a trend over the ordered groups (three or more): T = sum_g c_g U_g");
    app.add_option("--trend-scores", trend_scores,
                   "the groups' trend scores as LABEL=VALUE,... (default: the labels' values "
                   "when all are numbers, else 1, 2, ... in label order)")
        ->type_name("LIST")
        ->needs(trend);
    app.add_option("--control", options->control,
                   "the pairwise tests of three or more groups each against this group "
                   "(default: every pair)")
        ->type_name("LABEL");
    app.add_option("--strata", options->table.strata_column,
                   "column of the strata: a stratified test, each stratum fitted and scored on "
                   "its own, assignments permuted within strata")
        ->type_name("COLUMN");

    // CLI11 writes its help and error text into these streams instead of the console, so that the
    // caller decides where and when it appears.
    std::ostringstream out;
    std::ostringstream err;
    try {
        // Nothing below may move above this line: until the parse is done the local strings still
        // hold their initial words and the option counts are zero.
        app.parse(argc, argv);
        options->engine = value_of(engines, engine);
        options->alternative = value_of(alternatives, alternative);
        options->saddlepoint = value_of(saddlepoints, saddlepoint);
        options->permutation = permutation_mode.empty() ? PermutationMode::NONE
                                                        : value_of(permutations, permutation_mode);
        options->table.separator = value_of(separators, separator);
        // The list is built by appending, so entries left in *options by the caller would
        // otherwise stay and be taken for repeated labels.
        options->trend_scores.clear();
        if (!trend_scores.empty()) {
            std::string item;
            // Handles one entry between commas. The faults are thrown as CLI::ValidationError,
            // which is a ParseError, so they end in the same BAD branch as the library's own.
            auto take = [&](const std::string& entry) {
                const std::string pair = without_blanks_around(entry);
                // The last = splits the pair, so a label may contain one: "a=b=2" is label "a=b"
                // with score 2. A label with a comma cannot be given, as the commas have already
                // divided the list.
                const std::size_t equals = pair.rfind('=');
                // An empty entry, as after the trailing comma of "A=1,", has no = and is refused
                // here, as is "=2", which has no label.
                if (equals == std::string::npos || equals == 0) {
                    throw CLI::ValidationError("--trend-scores",
                                               "'" + pair + "' is not LABEL=VALUE");
                }
                const std::string label = without_blanks_around(pair.substr(0, equals));
                const std::string value = without_blanks_around(pair.substr(equals + 1));
                char* end = nullptr;
                const double number = std::strtod(value.c_str(), &end);
                // strtod must have used the whole value, so "2x" is refused. The emptiness test is
                // needed beside it: with nothing to read, end stays at the start, which for an
                // empty value is also its end. isfinite refuses "inf", "nan" and overflowing
                // numbers such as "1e999". Negative scores are allowed.
                if (value.empty() || end != value.c_str() + value.size() ||
                    !std::isfinite(number)) {
                    throw CLI::ValidationError(
                        "--trend-scores",
                        "the score '" + value + "' of label '" + label + "' is not a number");
                }
                // Labels are compared exactly, so "a" and "A" count as two. Without this check
                // "A=1,A=2" would leave two scores for one group.
                for (const auto& seen : options->trend_scores) {
                    if (seen.first == label) {
                        throw CLI::ValidationError("--trend-scores",
                                                   "label '" + label + "' is given twice");
                    }
                }
                options->trend_scores.emplace_back(label, number);
            };
            for (char c : trend_scores) {
                if (c == ',') {
                    take(item);
                    item.clear();
                } else {
                    item += c;
                }
            }
            // The last entry has no comma after it, so the loop leaves it in item. For "A=1,B=2"
            // the loop takes "A=1" and this call takes "B=2".
            take(item);
        }
        // With neither flag the request is AUTO, which leaves the decision to the number of
        // subjects, as the help of --estimate says.
        options->time_ratio.request = estimate->count() > 0      ? TimeRatioRequest::ALWAYS
                                      : no_estimate->count() > 0 ? TimeRatioRequest::NEVER
                                                                 : TimeRatioRequest::AUTO;
        std::string message;
        // Called inside the try block so that an unknown code is reported like any other bad
        // option, and called even when no codes were given, so that method_list can fill in the
        // default methods.
        if (!method_list(method_codes, &options->methods, &options->weights, &message)) {
            throw CLI::ValidationError("--methods", message);
        }
    } catch (const CLI::CallForHelp& e) {
        // The exit code that app.exit returns is dropped; the caller learns the outcome from the
        // CommandLineStatus.
        app.exit(e, out, err);
        *text = out.str();
        return CommandLineStatus::HELP;
    } catch (const CLI::CallForVersion& e) {
        app.exit(e, out, err);
        *text = out.str();
        // Help and version requests are themselves kinds of ParseError in CLI11, so their handlers
        // must stand before the general one, or --help would be reported as a bad command line.
        return CommandLineStatus::VERSION;
    } catch (const CLI::ParseError& e) {
        // For an error the library writes to err, not out. Only this text can repeat what the user
        // typed, so only this branch passes through escaped_lines.
        app.exit(e, out, err);
        *text = escaped_lines(err.str());
        return CommandLineStatus::BAD;
    }
    return CommandLineStatus::OK;
}

}  // namespace icsaddle
