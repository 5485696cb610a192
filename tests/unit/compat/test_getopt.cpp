// The option scanner.
#include "compat/getopt.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Feeds command lines to the option scanner and compares the letters, option arguments, final
// index and error text of each run. The helper collects these four into one record, which the
// table test checks row by row. The scanner keeps its position in variables outside the call, so
// the helper resets it before each scan.
struct scan {
    std::string letters;            // returned letters, '?' for errors
    std::vector<std::string> args;  // optarg of each, "" when none
    int next = 0;                   // optind at the end
    std::string err;                // standard error
};

scan run(std::vector<std::string> words, const char* opts)
{
    std::vector<char*> argv;
    // The pointers lead into words, which is this function's own copy, so the characters are
    // writable and outlive the scan.
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    compat::getopt_reset();
    scan s;
    testing::internal::CaptureStderr();
    int c;
    while ((c = compat::getopt(static_cast<int>(words.size()), argv.data(), opts)) != -1) {
        s.letters += static_cast<char>(c);
        s.args.push_back(compat::optarg != nullptr ? compat::optarg : "");
    }
    s.err = testing::internal::GetCapturedStderr();
    s.next = compat::optind;
    return s;
}

TEST(Getopt, Table)
{
    struct row {
        std::vector<std::string> words;
        const char* opts;
        std::string letters;
        std::vector<std::string> args;
        int next;
        std::string err;
    } rows[] = {
        {{"xfer", "-z", "zone", "-fback", "host"}, "z:f:", "zf", {"zone", "back"}, 4, ""},
        {{"prog", "-ab", "-c", "x"}, "abc", "abc", {"", "", ""}, 3, ""},
        {{"prog", "-a", "file", "-b"}, "ab", "a", {""}, 2, ""},
        {{"prog", "-a", "-", "-b"}, "ab", "a", {""}, 2, ""},
        {{"prog", "-a", "--", "-b"}, "ab", "a", {""}, 3, ""},
        {{"prog", "-x", "-a"}, "a", "?a", {"", ""}, 3, "prog: unknown option - x\n"},
        {{"prog", "-a:"}, "a", "a?", {"", ""}, 2, "prog: unknown option - :\n"},
        {{"prog", "-f"}, "f:", "?", {""}, 2, "prog: option requires argument - f\n"},
        {{"prog", "-af"}, "af:", "a?", {"", ""}, 2, "prog: option requires argument - f\n"},
        {{"prog"}, "a", "", {}, 1, ""},
    };
    // In the first row -z takes the next word, "zone", and -f takes the rest of its own word,
    // "back". The scan stops at "host", so next is 4. A "--" is passed over (next 3), while a lone
    // "-" is left as an operand (next 2).
    for (const row& r : rows) {
        scan s = run(r.words, r.opts);
        std::string where = r.words.size() > 1 ? r.words[1] : "(none)";
        EXPECT_EQ(s.letters, r.letters) << where;
        EXPECT_EQ(s.args, r.args) << where;
        EXPECT_EQ(s.next, r.next) << where;
        EXPECT_EQ(s.err, r.err) << where;
    }
}

}  // namespace
