// The word readers and makename.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "words.h"
#include "load_test_support.h"

namespace {

// Gives the word readers a real stream over a string, because they read through the FILE in
// text_file. The object owns that stream for its lifetime.
struct mem_file {
    explicit mem_file(const std::string& text)
    {
        tf.fp = tmpfile();
        fwrite(text.data(), 1, text.size(), tf.fp);
        // Going back to the start is also what C requires between writing a stream and reading it.
        rewind(tf.fp);
    }
    // Closing a tmpfile() stream deletes its file as well.
    ~mem_file() { fclose(tf.fp); }
    text_file tf;
};

// Every word of the text, "|" standing for each line end consumed, as one
// string joined by spaces; ml uses getmlword with one group state.
std::string words(const std::string& text, int preserve, bool ml = false)
{
    mem_file f(text);
    std::string out;
    // Has to outlive the single call: it carries an open parenthesis from one word to the next,
    // across line ends.
    int group = 0;
    // The size matters to the last row of word_cases: of its 70 digits 63 fit beside the
    // terminating null, the rest are dropped, and "x" is still the next word.
    char buf[64];
    // Ends the loop if a reader stops making progress; the texts in the table need far fewer
    // steps.
    for (int guard = 0; guard < 200; guard++) {
        int got = ml ? getmlword(buf, sizeof buf, f.tf, preserve, &group)
                     : getword(buf, sizeof buf, f.tf, preserve);
        if (!out.empty())
            out += ' ';
        // The return value, not the length, tells a word from a line end: "" in quotes is a word
        // and shows as [].
        if (got) {
            out += '[';
            out += buf;
            out += ']';
            continue;
        }
        EXPECT_STREQ(buf, "");
        // A result of 0 means a line end or the end of the text. "b" without a newline therefore
        // gives "[b] EOF", with no "|" between.
        if (feof(f.tf.fp)) {
            out += "EOF";
            break;
        }
        // The reader leaves the line end unread, so without this call the next one would stop at
        // the same place.
        load_endline(f.tf);
        out += '|';
    }
    return out;
}

struct word_case {
    const char* text;
    int preserve;
    bool ml;
    const char* expected;
};

const word_case word_cases[] = {
    {"a b\tc\n", 0, false, "[a] [b] [c] | EOF"},
    {"a ; comment here\nb", 0, false, "[a] | [b] EOF"},
    {"x\r\ny\r\n", 0, false, "[x] | [y] | EOF"},
    {"\"two words\" \"\" z\n", 0, false, "[two words] [] [z] | EOF"},
    {"\"open string\nnext\n", 0, false, "[open string] | [next] | EOF"},
    {"a\\.b a\\\\b a\\ b a\\x\n", 0, false, "[a.b] [a\\b] [a b] [ax] | EOF"},
    {"a\\.b a\\\\b a\\ b a\\x\n", 1, false, "[a\\.b] [a\\\\b] [a b] [ax] | EOF"},
    {"\"semi ; inside\"\n", 0, false, "[semi ; inside] | EOF"},
    // \DDD is one octet, in names and strings; not three digits of an octet
    // are the digits; \000 stays as text.
    {"a\\065b \"x\\009y\" \\046 \\092\n", 0, false, "[aAb] [x\ty] [.] [\\] | EOF"},
    {"a\\046b a\\092b a\\000b\n", 1, false, "[a\\.b] [a\\\\b] [a\\000b] | EOF"},
    {"a\\25x a\\256 a\\9\n", 0, false, "[a25x] [a256] [a9] | EOF"},
    // getword leaves parentheses in the words; getmlword makes groups of
    // them, inside which line ends and comments are skipped.
    {"( 1\n2 )\n", 0, false, "[(] [1] | [2] [)] | EOF"},
    {"( 1 ; c\n  2 )\n3\n", 0, true, "[1] [2] | [3] | EOF"},
    {"a(b)c\n", 0, true, "[a] [b] [c] | EOF"},
    {"\"(quoted)\"\n", 0, true, "[(quoted)] | EOF"},
    {"0123456789012345678901234567890123456789012345678901234567890123456789 x\n", 0, false,
     "[012345678901234567890123456789012345678901234567890123456789012] [x] | EOF"},
};

TEST(LoadWords, WordsLineEndsQuotesEscapesAndGroups)
{
    for (const word_case& c : word_cases)
        EXPECT_EQ(words(c.text, c.preserve, c.ml), c.expected) << c.text;
}

TEST(LoadWords, LineCounterCountsConsumedLineEnds)
{
    mem_file f("a\nb\n( c\nd )\n");
    char buf[16];
    int group = 0;
    ASSERT_EQ(getword(buf, sizeof buf, f.tf, 0), 1);
    EXPECT_EQ(f.tf.lineno, 1);
    ASSERT_EQ(getword(buf, sizeof buf, f.tf, 0), 0);
    EXPECT_EQ(f.tf.lineno, 1);  // the line end is still unread
    load_endline(f.tf);
    EXPECT_EQ(f.tf.lineno, 2);
    getword(buf, sizeof buf, f.tf, 0);
    load_endline(f.tf);
    ASSERT_EQ(getmlword(buf, sizeof buf, f.tf, 0, &group), 1);  // c
    ASSERT_EQ(getmlword(buf, sizeof buf, f.tf, 0, &group), 1);  // d, on line 4
    EXPECT_STREQ(buf, "d");
    EXPECT_EQ(f.tf.lineno, 4);
}

// Input for getnum with the value, the failure flag and the place where reading must stop.
struct num_case {
    const char* text;
    int flags;
    uint32_t value;
    int failed;
    int next;  // the character left unread, or EOF
};

// With GETNUM_SERIAL the part before the dot is multiplied by 10000 and the part after it added:
// 1997.0701 gives 19970701. An empty first part counts as 1, so .5 gives 10005. The second part
// may go up to 9999; 1.10000 fails. After "12x" the rest of the bad word is consumed, leaving 7 as
// next.
const num_case num_cases[] = {
    {"3600 x", GETNUM_PLAIN, 3600, 0, 'x'},
    {"\n ; comment\n  42)", GETNUM_PLAIN, 42, 0, ')'},
    {"1997.0701 ", GETNUM_SERIAL, 1997u * 10000 + 701, 0, EOF},
    {".5\n", GETNUM_SERIAL, 10005, 0, '\n'},
    {"1.10000 ", GETNUM_SERIAL, 0, 1, EOF},
    {"1.9999", GETNUM_SERIAL, 19999, 0, EOF},
    {"1.5", GETNUM_PLAIN, 0, 1, EOF},
    {"12x 7", GETNUM_PLAIN, 0, 1, '7'},
    {")", GETNUM_PLAIN, 0, 1, ')'},
    {"4294967295 ", GETNUM_PLAIN, 4294967295u, 0, EOF},
    {"4294967296 ", GETNUM_PLAIN, 0, 1, EOF},
    {"", GETNUM_PLAIN, 0, 1, EOF},
};

TEST(LoadWords, GetnumPlainAndDecimalSerials)
{
    for (const num_case& c : num_cases) {
        mem_file f(c.text);
        // Starts at a value that is neither success nor failure, so a flag left unset is noticed.
        int failed = -1;
        uint32_t v = getnum(f.tf, "t", c.flags, &failed);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(failed, c.failed) << c.text;
        int next = getc(f.tf.fp);
        // Blanks are passed over because the table only fixes the next character that matters.
        while (next == ' ')
            next = getc(f.tf.fp);
        EXPECT_EQ(next, c.next) << c.text;
    }
}

TEST(LoadWords, GetnonblankSkipsLinesAndComments)
{
    mem_file f("  \n ; note\n\t(x");
    EXPECT_EQ(getnonblank(f.tf, "t"), '(');
    mem_file e("   \n");
    EXPECT_EQ(getnonblank(e.tf, "t"), EOF);
}

struct name_case {
    const char* name;
    const char* origin;
    int result;
    const char* expected;
};

// A dot at the end makes a name complete only if it is not escaped. In a\. the backslash belongs
// to the dot, so the origin is added; in a\\. the backslashes pair up and the dot ends the name.
const name_case name_cases[] = {
    {"www", "example.test", 0, "www.example.test"},
    {"www", "", 0, "www"},
    {".", "example.test", 0, ""},
    {"@", "example.test", 0, "example.test"},
    {"host.other.", "example.test", 0, "host.other"},
    {"a\\.", "example.test", 0, "a\\..example.test"},
    {"a\\\\.", "example.test", 0, "a\\\\"},
    {"www", ".example.test", 0, "www.example.test"},
    {"@", ".example.test", 0, "example.test"},
    {"", "example.test", -1, ""},
};

TEST(LoadWords, MakenameRules)
{
    for (const name_case& c : name_cases) {
        // makename works in place, hence a writable copy with room for the origin.
        char buf[64];
        snprintf(buf, sizeof buf, "%s", c.name);
        EXPECT_EQ(makename(buf, sizeof buf, c.origin), c.result) << c.name << " / " << c.origin;
        if (c.result == 0) {
            EXPECT_STREQ(buf, c.expected) << c.name << " / " << c.origin;
        }
    }
}

// The full name takes 8 + 1 + 12 characters and a null, 22 in all: too many for 16, enough for 32.
// On refusal the buffer must keep its old text.
TEST(LoadWords, MakenameRefusesWhatDoesNotFit)
{
    char buf[16] = "abcdefgh";
    EXPECT_EQ(makename(buf, sizeof buf, "example.test"), -1);
    EXPECT_STREQ(buf, "abcdefgh");
    char ok[32] = "abcdefgh";
    EXPECT_EQ(makename(ok, sizeof ok, "example.test"), 0);
    EXPECT_STREQ(ok, "abcdefgh.example.test");
}

}  // namespace
