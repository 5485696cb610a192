// Test driver of the presentation format for black-box tests.
//   print_driver query          hex message on stdin -> query_print output
//   print_driver loc2bin TEXT   LOC text -> 32 hex digits, or "error"
//   print_driver loc2text HEX   32 hex digits -> LOC text
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "resolver/print.h"

namespace {

int hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex digits of text (white space ignored) into bytes; false on a bad text.
bool from_hex(const std::string& text, std::vector<uint8_t>* out)
{
    int hi = -1;
    for (char ch : text) {
        if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r')
            continue;
        const int v = hex_digit(ch);
        if (v < 0)
            return false;
        if (hi < 0) {
            hi = v;
        } else {
            out->push_back(uint8_t(hi << 4 | v));
            hi = -1;
        }
    }
    return hi < 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: print_driver query | loc2bin TEXT | loc2text HEX\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "query") {
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
            text.append(buf, n);
        std::vector<uint8_t> msg;
        if (!from_hex(text, &msg)) {
            std::fprintf(stderr, "bad hex\n");
            return 2;
        }
        query_print(msg.data(), int(msg.size()), stdout);
        return 0;
    }
    if (mode == "loc2bin" && argc == 3) {
        uint8_t b[LOC_RDATA_SIZE];
        if (loc_from_text(argv[2], b) != LOC_RDATA_SIZE) {
            std::puts("error");
            return 1;
        }
        for (uint8_t x : b)
            std::printf("%02x", x);
        std::putchar('\n');
        return 0;
    }
    if (mode == "loc2text" && argc == 3) {
        std::vector<uint8_t> b;
        if (!from_hex(argv[2], &b) || b.size() != LOC_RDATA_SIZE) {
            std::fprintf(stderr, "bad hex\n");
            return 2;
        }
        char text[LOC_TEXT_MAX];
        std::puts(loc_to_text(b.data(), text, sizeof text));
        return 0;
    }
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
