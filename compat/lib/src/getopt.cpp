// Single-letter option scanner.
#include "compat/getopt.h"

#include <cstdio>
#include <cstring>

namespace compat {

// Walks the words of argv one option letter per call, keeping its place in optind (the word) and
// optpos (the letter inside it). The caller loops until -1, then finds the first operand at
// optind; getopt_reset must come before a second scan.
char* optarg = nullptr;
int optind = 1;
int optopt = 0;

namespace {
int optpos = 1;  // position inside argv[optind] of the next letter
}

void getopt_reset()
{
    optind = 1;
    optpos = 1;
    optarg = nullptr;
    optopt = 0;
}

int getopt(int argc, char* const argv[], const char* opts)
{
    optarg = nullptr;
    if (optpos == 1) {
        if (optind >= argc || argv[optind] == nullptr || argv[optind][0] != '-' || argv[optind][1] == '\0')
            return -1;
        if (std::strcmp(argv[optind], "--") == 0) {
            optind++;
            return -1;
        }
    }
    const char* prog = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    char* word = argv[optind];
    int c = static_cast<unsigned char>(word[optpos]);
    optopt = c;
    // In opts a colon marks the letter before it as taking an argument, so it is refused as an
    // option itself.
    const char* spec = c == ':' ? nullptr : std::strchr(opts, c);
    if (spec == nullptr) {
        std::fprintf(stderr, "%s: unknown option - %c\n", prog, c);
        if (word[++optpos] == '\0') {
            optind++;
            optpos = 1;
        }
        return '?';
    }
    if (spec[1] == ':') {
        // With "o:" in opts, "-ofile" gives the rest of the word, "-o file" the next word.
        if (word[optpos + 1] != '\0') {
            optarg = &word[optpos + 1];
            optind++;
        } else if (optind + 1 >= argc) {
            std::fprintf(stderr, "%s: option requires argument - %c\n", prog, c);
            optind++;
            optpos = 1;
            return '?';
        } else {
            optarg = argv[optind + 1];
            optind += 2;
        }
        optpos = 1;
        return c;
    }
    if (word[++optpos] == '\0') {
        optpos = 1;
        optind++;
    }
    return c;
}

}  // namespace compat
