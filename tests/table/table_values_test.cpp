// The reading of single values: open-end spellings, numbers, labels and their order, the
// separator rule, the classic-layout test and the quoting of tokens in messages. Expected values
// are written out by hand from the rules in table.h.
#include "table/table_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "table/table.h"

namespace icsaddle {
namespace {

// HUGE_VAL is positive infinity in IEEE arithmetic, and equal infinities compare equal, so open
// ends can be checked with plain EXPECT_EQ like any finite time.
constexpr double PLUS_INF = HUGE_VAL;
constexpr double MINUS_INF = -HUGE_VAL;

// One token is read both as a left and as a right end, since the same spelling can mean different
// things: an empty token is 0 on the left and plus infinity on the right. A value is compared only
// when its status is OK, so the 0 in a fault row is filler.
struct EndCase {
    const char* token;
    TableStatus left_status;
    double left;  // when OK
    TableStatus right_status;
    double right;  // when OK
};

TEST(TableValues, EachSpellingOfBothEnds) {
    using S = TableStatus;
    // Near-zero rows mark the edges: 0e-999 is a true zero and a valid left end, 4.9e-324 is still
    // held as a subnormal, but 1e-400 is nonzero and would underflow, so it is OUT_OF_RANGE. The
    // byte order mark is a literal of its own because a hex escape takes every hex digit after it,
    // and the 1 would otherwise join \xBF.
    const std::vector<EndCase> cases = {
        // Open ends.
        {"", S::OK, 0.0, S::OK, PLUS_INF},
        {"   ", S::OK, 0.0, S::OK, PLUS_INF},
        {"NA", S::OK, 0.0, S::OK, PLUS_INF},
        {"na", S::OK, 0.0, S::OK, PLUS_INF},
        {"0", S::OK, 0.0, S::INVALID_END, 0},
        {"0.0", S::OK, 0.0, S::INVALID_END, 0},
        {"-0", S::OK, 0.0, S::INVALID_END, 0},
        {"0e-999", S::OK, 0.0, S::INVALID_END, 0},
        {"-Inf", S::OK, MINUS_INF, S::INVALID_END, 0},
        {"-inf", S::OK, MINUS_INF, S::INVALID_END, 0},
        {"-Infinity", S::OK, MINUS_INF, S::INVALID_END, 0},
        {"Inf", S::INVALID_END, 0, S::OK, PLUS_INF},
        {"INF", S::INVALID_END, 0, S::OK, PLUS_INF},
        {"+Inf", S::INVALID_END, 0, S::OK, PLUS_INF},
        {"infinity", S::INVALID_END, 0, S::OK, PLUS_INF},
        // Ordinary times, 1000 among them.
        {"1000", S::OK, 1000.0, S::OK, 1000.0},
        {"2.385", S::OK, 2.385, S::OK, 2.385},
        {" 12 ", S::OK, 12.0, S::OK, 12.0},
        {"+7.5", S::OK, 7.5, S::OK, 7.5},
        {".5", S::OK, 0.5, S::OK, 0.5},
        {"5.", S::OK, 5.0, S::OK, 5.0},
        {"1.5e2", S::OK, 150.0, S::OK, 150.0},
        {"25E-1", S::OK, 2.5, S::OK, 2.5},
        {"4.9e-324", S::OK, 4.9e-324, S::OK, 4.9e-324},
        // Faults.
        {"-3", S::NEGATIVE_TIME, 0, S::NEGATIVE_TIME, 0},
        {"-0.001", S::NEGATIVE_TIME, 0, S::NEGATIVE_TIME, 0},
        {"NaN", S::NAN_TIME, 0, S::NAN_TIME, 0},
        {"-nan", S::NAN_TIME, 0, S::NAN_TIME, 0},
        {"1e999", S::OUT_OF_RANGE, 0, S::OUT_OF_RANGE, 0},
        {"1e-400", S::OUT_OF_RANGE, 0, S::OUT_OF_RANGE, 0},
        {"abc", S::NOT_A_NUMBER, 0, S::NOT_A_NUMBER, 0},
        {"1,5", S::NOT_A_NUMBER, 0, S::NOT_A_NUMBER, 0},
        {"0x10", S::NOT_A_NUMBER, 0, S::NOT_A_NUMBER, 0},
        {"1e", S::NOT_A_NUMBER, 0, S::NOT_A_NUMBER, 0},
        {"1.5+3", S::NOT_A_NUMBER, 0, S::NOT_A_NUMBER, 0},
        {"+-3", S::NOT_A_NUMBER, 0, S::NOT_A_NUMBER, 0},
        {".", S::NOT_A_NUMBER, 0, S::NOT_A_NUMBER, 0},
        {"3 4", S::NOT_A_NUMBER, 0, S::NOT_A_NUMBER, 0},
        {"5D0", S::NOT_A_NUMBER, 0, S::NOT_A_NUMBER, 0},
        {"N/A", S::NOT_A_NUMBER, 0, S::NOT_A_NUMBER, 0},
        {"\xEF\xBB\xBF"
         "1",
         S::NOT_A_NUMBER, 0, S::NOT_A_NUMBER, 0},
    };
    for (const EndCase& c : cases) {
        // Quoting keeps blank tokens and the byte order mark visible in the trace of a failure.
        SCOPED_TRACE(std::string("token ") + quote_token(c.token));
        // No row expects -7, so finding it afterwards shows that the reader wrote nothing.
        double left = -7.0;
        double right = -7.0;
        EXPECT_EQ(read_left_end(c.token, &left), c.left_status);
        EXPECT_EQ(read_right_end(c.token, &right), c.right_status);
        if (c.left_status == S::OK) {
            // Exact comparison, without a tolerance: the reader must yield the very double the
            // compiler makes of the literal.
            EXPECT_EQ(left, c.left);
            // EXPECT_EQ cannot catch a negative zero, because -0.0 == 0.0 holds; the sign bit has
            // to be tested separately. The row that needs this is "-0". The right end has no such
            // check, as each zero spelling in the table is INVALID_END there.
            EXPECT_FALSE(std::signbit(left) && left == 0.0) << "-0 is stored as +0";
        } else {
            EXPECT_EQ(left, -7.0) << "untouched on a fault";
        }
        if (c.right_status == S::OK) {
            EXPECT_EQ(right, c.right);
        } else {
            EXPECT_EQ(right, -7.0) << "untouched on a fault";
        }
    }
}

TEST(TableValues, MissingLabels) {
    // Case and surrounding blanks do not matter, as " Na " shows.
    for (const char* label : {"", "  ", "NA", "na", " Na "}) {
        EXPECT_TRUE(is_missing_label(label)) << quote_token(label);
    }
    // The whole label must match, so N and NA1 are real labels. NaN is a fault as a time but an
    // ordinary label here, and 0 is a group name, not a missing value.
    for (const char* label : {"0", "N", "NaN", "NA1", "none"}) {
        EXPECT_FALSE(is_missing_label(label)) << quote_token(label);
    }
}

TEST(TableValues, LabelOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool a_first;
        bool numeric;
    };
    // With equal numbers the bytes decide, yet the comparison still reports itself as numeric: "1"
    // is a prefix of "1.0" and goes first. In the last row 0xC3 must count as 195, after z at 122;
    // read as a signed char it would be -61 and sort first.
    const std::vector<Case> cases = {
        {"2", "10", true, true},  // numeric, not byte order ("10" < "2" as bytes)
        {"10", "2", false, true},
        {"-1", "0.5", true, true},
        {"1e1", "9", false, true},  // 10 > 9
        {"1", "1.0", true, true},   // equal numbers: byte order
        {"control", "treated", true, false},
        {"B", "a", true, false},         // byte order: capitals first
        {"10", "2a", true, false},       // one is no number: byte order
        {"z", "\xC3\xA9", true, false},  // UTF-8 bytes above ASCII sort last (unsigned)
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so a call that left it unwritten would fail
        // the check below.
        bool numeric = !c.numeric;
        EXPECT_EQ(label_sorts_before(c.a, c.b, &numeric), c.a_first) << c.a << " vs " << c.b;
        EXPECT_EQ(numeric, c.numeric) << c.a << " vs " << c.b;
    }
}

TEST(TableValues, SeparatorOfTheHeaderRow) {
    struct Case {
        const char* text;
        Separator expected;
    };
    // The first row has two commas in its header and four semicolons in the next line, so counting
    // over the whole text would pick the wrong one. In the quoted "a,b,c" row, counting the quoted
    // commas would make a two-to-two tie, which goes to the comma. A header with no separator at
    // all, or an empty text, gives BLANKS.
    const std::vector<Case> cases = {
        {"left,right,group\n1;2;3;4;5\n", Separator::COMMA},  // the header row alone decides
        {"left;right;group\n", Separator::SEMICOLON},
        {"left\tright\tgroup\n", Separator::TAB},
        {"left right  group\n", Separator::BLANKS},
        {"left \t right\t group\n", Separator::TAB},  // a tab separates, the spaces are blanks
        {"\xEF\xBB\xBF"
         "left;right;group\r\n",
         Separator::SEMICOLON},
        {"\n  \r\n\t\nleft;right;group\n", Separator::SEMICOLON},  // blank lines passed over
        {"\"a,b,c\";left;right\n", Separator::SEMICOLON},          // commas in quotes do not count
        {"\"x\"\"y,z\";a;b\n", Separator::SEMICOLON},              // nor after an escaped quote
        {"\"a\nb,c,d\";left;right;g\n", Separator::SEMICOLON},     // nor in a quoted line feed
        {"a,b;c\n", Separator::COMMA},                             // a tie: comma, semicolon, tab
        {"a;b\tc\n", Separator::SEMICOLON},
        {"left", Separator::BLANKS},
        {"", Separator::BLANKS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect_separator(c.text), c.expected) << quote_token(c.text);
    }
}

TEST(TableValues, SeparatorNamedByTheUser) {
    struct Case {
        const char* text;
        bool known;
        Separator expected;
    };
    // "\t" is a real tab, while "\\t" is the two characters backslash and t. Names match whole and
    // in either case, so "tabs" and ",;" are unknown. For unknown names the expected COMMA is no
    // parsed result but the starting value of the variable below, which must survive.
    const std::vector<Case> cases = {
        {"auto", true, Separator::AUTO},
        {"AUTO", true, Separator::AUTO},
        {",", true, Separator::COMMA},
        {"comma", true, Separator::COMMA},
        {";", true, Separator::SEMICOLON},
        {"Semicolon", true, Separator::SEMICOLON},
        {"\t", true, Separator::TAB},
        {"\\t", true, Separator::TAB},
        {"tab", true, Separator::TAB},
        {" ", true, Separator::BLANKS},
        {"blanks", true, Separator::BLANKS},
        {"space", true, Separator::BLANKS},
        {"whitespace", true, Separator::BLANKS},
        {"", false, Separator::COMMA},
        {"|", false, Separator::COMMA},
        {",;", false, Separator::COMMA},
        {"tabs", false, Separator::COMMA},
    };
    for (const Case& c : cases) {
        Separator separator = Separator::COMMA;
        EXPECT_EQ(parse_separator(c.text, &separator), c.known) << quote_token(c.text);
        EXPECT_EQ(separator, c.expected) << quote_token(c.text);
    }
    // Every name separator_name gives is read back.
    for (const Separator s : {Separator::AUTO, Separator::COMMA, Separator::SEMICOLON,
                              Separator::TAB, Separator::BLANKS}) {
        // The values looped over are listed by hand, so a new Separator is covered only once it is
        // added there.
        Separator back = Separator::COMMA;
        EXPECT_TRUE(parse_separator(separator_name(s), &back));
        EXPECT_EQ(back, s);
    }
}

TEST(TableValues, ClassicLayout) {
    struct Case {
        const char* text;
        bool classic;
    };
    // The first line that is not blank decides, and it must hold one integer and nothing else: in
    // "id\n4\n" the later 4 does not help. If a lone CR did not end a line, "4\r2\r" would be one
    // line with two numbers and fail. A sign needs a digit after it, so "-" is refused while "+4"
    // passes.
    const std::vector<Case> cases = {
        {"30\n15\n0 6 1\n", true},
        {"  4  \r\n2\r\n", true},
        {"\xEF\xBB\xBF"
         "4\n2\n",
         true},
        {"\n\n   \n4\n", true},
        {"4\r2\r", true},  // lone CR line ends
        {"+4\n", true},
        {"4", true},
        {"4 2\n", false},
        {"4.0\n", false},
        {"left,right,group\n", false},
        {"1,2,3\n", false},
        {"id\n4\n", false},
        {"", false},
        {"\n  \n", false},
        {"-\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_classic_layout(c.text), c.classic) << quote_token(c.text);
    }
}

TEST(TableValues, QuotedTokensAreOneLineOfPlainText) {
    struct Case {
        // A std::string, not a char pointer, because one token contains a NUL byte at which a C
        // string would end.
        std::string token;
        const char* shown;
    };
    // The NUL token gives its length, 8, so that the bytes after the NUL are kept. Bytes above
    // ASCII are escaped one by one, so a two-byte UTF-8 letter shows as two \x escapes. The last
    // two rows pin the length limit: 40 bytes are shown whole, 41 are cut and followed by the full
    // byte count.
    const std::vector<Case> cases = {
        {"control", "\"control\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"1000\v0", "\"1000\\v0\""},
        {"\x1b[2J", "\"\\x1b[2J\""},
        {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
        {"\a\b\f", "\"\\a\\b\\f\""},
        {std::string("nul\0byte", 8), "\"nul\\0byte\""},
        {"\x7f", "\"\\x7f\""},
        {"contr\xC3\xB4le", "\"contr\\xc3\\xb4le\""},
        {std::string(41, 'x'), "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" (41 bytes)"},
        {std::string(40, 'y'), "\"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_token(c.token), c.shown);
}

}  // namespace
}  // namespace icsaddle
