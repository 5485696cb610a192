// LOC records (location, RFC 1876): 16 bytes of RDATA to text and back.
#include "resolver/print.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t poweroften[10] = {1, 10, 100, 1000, 10000,
                                     100000, 1000000, 10000000, 100000000, 1000000000};

constexpr int64_t equator = int64_t(1) << 31;  // latitude/longitude origin
constexpr int64_t reference_alt = 10000000;    // altitude origin, centimetres

// Keeps digit accumulation far from overflow; values this large are
// rejected by the range checks anyway.
constexpr uint64_t accum_cap = uint64_t(1) << 40;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

uint64_t read_digits(const char*& p)
{
    uint64_t v = 0;
    while (is_digit(*p)) {
        if (v < accum_cap)
            v = v * 10 + uint64_t(*p - '0');
        p++;
    }
    return v;
}

void skip_word(const char*& p)
{
    while (*p != '\0' && !is_space(*p))
        p++;
}
void skip_space(const char*& p)
{
    while (is_space(*p))
        p++;
}

// "%ld.%.2ld" metres of a size or precision byte.
void precsize_text(uint8_t prec, char* buf, size_t bufsiz)
{
    const uint64_t mantissa = (prec >> 4) % 10;
    const uint64_t exponent = (prec & 0x0f) % 10;
    const uint64_t val = mantissa * poweroften[exponent];
    std::snprintf(buf, bufsiz, "%llu.%.2llu", (unsigned long long)(val / 100),
                  (unsigned long long)(val % 100));
}

// Reads metres with up to two decimals ("12", "12.3", "12.34") and returns
// them in centimetres.
uint64_t centimetres_from_text(const char*& p)
{
    const uint64_t metres = read_digits(p);
    uint64_t cm = 0;
    if (*p == '.') {
        p++;
        if (is_digit(*p)) {
            cm = uint64_t(*p++ - '0') * 10;
            if (is_digit(*p))
                cm += uint64_t(*p++ - '0');
        }
    }
    return metres * 100 + cm;
}

// Reads metres with up to two decimals and encodes them as mantissa (high
// nibble) and power of ten (low nibble) of centimetres.
uint8_t precsize_from_text(const char*& p)
{
    const uint64_t val = centimetres_from_text(p);
    int exponent = 0;
    while (exponent < 9 && val >= poweroften[exponent + 1])
        exponent++;
    uint64_t mantissa = val / poweroften[exponent];
    if (mantissa > 9)
        mantissa = 9;
    return uint8_t((mantissa << 4) | uint64_t(exponent));
}

// Reads one latitude or longitude; *which is 1 for N/S, 2 for E/W, 0 for
// anything else.  Returns the encoded value, or -1 when out of range.
int64_t latlon_from_text(const char*& p, int* which)
{
    uint64_t deg = read_digits(p), min = 0, secs = 0, frac = 0;
    skip_space(p);
    if (is_digit(*p)) {
        min = read_digits(p);
        skip_space(p);
        if (is_digit(*p)) {
            secs = read_digits(p);
            if (*p == '.') {
                p++;
                if (is_digit(*p)) {
                    frac = uint64_t(*p++ - '0') * 100;
                    if (is_digit(*p)) {
                        frac += uint64_t(*p++ - '0') * 10;
                        if (is_digit(*p))
                            frac += uint64_t(*p++ - '0');
                    }
                }
            }
            skip_word(p);
            skip_space(p);
        }
    }
    const int64_t offset = int64_t((((deg * 60) + min) * 60 + secs) * 1000 + frac);
    int64_t val = 0;
    switch (*p) {
    case 'N':
    case 'n':
    case 'E':
    case 'e':
        val = equator + offset;
        break;
    case 'S':
    case 's':
    case 'W':
    case 'w':
        val = equator - offset;
        break;
    default:
        val = 0;
        break;
    }
    switch (*p) {
    case 'N':
    case 'n':
    case 'S':
    case 's':
        *which = 1;
        break;
    case 'E':
    case 'e':
    case 'W':
    case 'w':
        *which = 2;
        break;
    default:
        *which = 0;
        break;
    }
    if (*p != '\0')
        p++;
    skip_word(p);
    skip_space(p);
    if (val < 0 || val > int64_t(UINT32_MAX))
        return -1;
    return val;
}

}  // namespace

int loc_from_text(const char* text, uint8_t out[LOC_RDATA_SIZE])
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    skip_space(p);
    int which1 = 0, which2 = 0;
    const int64_t first = latlon_from_text(p, &which1);
    const int64_t second = latlon_from_text(p, &which2);
    // Exactly one latitude and one longitude, in either order.
    if (which1 + which2 != 3 || first < 0 || second < 0)
        return 0;
    const int64_t lat = which1 == 1 ? first : second;
    const int64_t lon = which1 == 1 ? second : first;

    // Altitude: optional sign, metres, up to two decimals, then a unit.
    int64_t sign = 1;
    if (*p == '-') {
        sign = -1;
        p++;
    }
    if (*p == '+')
        p++;
    const int64_t alt = reference_alt + sign * int64_t(centimetres_from_text(p));
    if (alt < 0 || alt > int64_t(UINT32_MAX))
        return 0;
    skip_word(p);
    skip_space(p);

    // Size, horizontal and vertical precision, each optional in turn.
    uint8_t prec[3] = {0x12, 0x16, 0x13};
    for (auto& b : prec) {
        if (*p == '\0')
            break;
        b = precsize_from_text(p);
        skip_word(p);
        skip_space(p);
    }

    out[0] = 0;
    out[1] = prec[0];
    out[2] = prec[1];
    out[3] = prec[2];
    for (int i = 0; i < 4; i++) {
        out[4 + i] = uint8_t(uint32_t(lat) >> (24 - 8 * i));
        out[8 + i] = uint8_t(uint32_t(lon) >> (24 - 8 * i));
        out[12 + i] = uint8_t(uint32_t(alt) >> (24 - 8 * i));
    }
    return LOC_RDATA_SIZE;
}

char* loc_to_text(const uint8_t in[LOC_RDATA_SIZE], char* buf, size_t bufsiz)
{
    if (bufsiz == 0)
        return buf;
    if (in[0] != 0) {
        std::snprintf(buf, bufsiz, "%s", "; error: unknown LOC RR version");
        return buf;
    }
    auto u32 = [in](int at) {
        return (uint32_t(in[at]) << 24) | (uint32_t(in[at + 1]) << 16) | (uint32_t(in[at + 2]) << 8) |
               in[at + 3];
    };
    char sizestr[24], hpstr[24], vpstr[24];
    precsize_text(in[1], sizestr, sizeof sizestr);
    precsize_text(in[2], hpstr, sizeof hpstr);
    precsize_text(in[3], vpstr, sizeof vpstr);

    int64_t lat = int64_t(u32(4)) - equator;
    int64_t lon = int64_t(u32(8)) - equator;
    const int64_t altraw = int64_t(u32(12)) - reference_alt;
    const char ns = lat < 0 ? 'S' : 'N';
    const char ew = lon < 0 ? 'W' : 'E';
    if (lat < 0)
        lat = -lat;
    if (lon < 0)
        lon = -lon;
    const int64_t altabs = altraw < 0 ? -altraw : altraw;

    // The sign is written before the whole metres so that altitudes between
    // -1 m and 0 keep it.
    std::snprintf(buf, bufsiz, "%d %.2d %.2d.%.3d %c %d %.2d %.2d.%.3d %c %s%lld.%.2lldm %sm %sm %sm",
                  int(lat / 3600000), int(lat / 60000 % 60), int(lat / 1000 % 60), int(lat % 1000), ns,
                  int(lon / 3600000), int(lon / 60000 % 60), int(lon / 1000 % 60), int(lon % 1000), ew,
                  altraw < 0 ? "-" : "", (long long)(altabs / 100), (long long)(altabs % 100), sizestr,
                  hpstr, vpstr);
    return buf;
}
