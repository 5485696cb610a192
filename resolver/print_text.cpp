// Small text converters of the presentation format: durations, dates,
// resolver option names, service and protocol names, label counts.
#include "resolver/print.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Turns numbers into the words of the presentation format, and date text back into seconds. The
// name functions search a fixed table and fall back to printing the number, so their result is
// never null. Returned text is either a constant or a thread_local buffer that the next call of
// the same function on the same thread overwrites, so a caller needing two results at once has to
// copy the first. secs_to_date and date_from_text share the form YYYYMMDDHHMMSS in UTC and rest on
// a pair of opposite calendar helpers.
struct code_name {
    int code;
    const char* name;
};

// Services printed in WKS records, by port.
constexpr code_name services[] = {
    {5, "rje"},
    {7, "echo"},
    {9, "discard"},
    {11, "systat"},
    {13, "daytime"},
    {15, "netstat"},
    {17, "qotd"},
    {19, "chargen"},
    {20, "ftp-data"},
    {21, "ftp"},
    {23, "telnet"},
    {25, "smtp"},
    {37, "time"},
    {39, "rlp"},
    {42, "name"},
    {43, "whois"},
    {53, "domain"},
    {57, "apts"},
    {59, "apfs"},
    {67, "bootps"},
    {68, "bootpc"},
    {69, "tftp"},
    {77, "rje"},
    {79, "finger"},
    {87, "link"},
    {95, "supdup"},
    {100, "newacct"},
    {101, "hostnames"},
    {102, "iso-tsap"},
    {103, "x400"},
    {104, "x400-snd"},
    {105, "csnet-ns"},
    {109, "pop-2"},
    {111, "sunrpc"},
    {113, "auth"},
    {115, "sftp"},
    {117, "uucp-path"},
    {119, "nntp"},
    {121, "erpc"},
    {123, "ntp"},
    {133, "statsrv"},
    {136, "profile"},
    {144, "NeWS"},
    {161, "snmp"},
    {162, "snmp-trap"},
    {170, "print-srv"},
};

constexpr code_name protocols[] = {
    {1, "icmp"},
    {2, "igmp"},
    {3, "ggp"},
    {5, "st"},
    {6, "tcp"},
    {7, "ucl"},
    {8, "egp"},
    {9, "igp"},
    {11, "nvp-II"},
    {12, "pup"},
    {16, "chaos"},
    {17, "udp"},
};

// The value is an unsigned long mask here, so these rows cannot go through lookup, which compares
// int codes.
struct option_row {
    unsigned long bit;
    const char* name;
};

constexpr option_row options[] = {
    {0x1, "init"},
    {0x2, "debug"},
    {0x4, "aaonly(unimpl)"},
    {0x8, "usevc"},
    {0x10, "primry(unimpl)"},
    {0x20, "igntc"},
    {0x40, "recurs"},
    {0x80, "defnam"},
    {0x100, "styopn"},
    {0x200, "dnsrch"},
    {0x400, "insecure1"},
    {0x800, "insecure2"},
};

// The fallback returns numbuf itself, so the buffer has to outlive the call; the callers pass
// thread_local ones. Port 53 gives "domain", port 80 has no row and gives "80".
template <size_t N>
const char* lookup(const code_name (&table)[N], int code, char* numbuf, size_t numsiz)
{
    for (const auto& row : table)
        if (row.code == code)
            return row.name;
    std::snprintf(numbuf, numsiz, "%d", code);
    return numbuf;
}

// Days since 1970-01-01 of a Gregorian date (month 1-12).
int64_t days_from_civil(int64_t y, int m, int d)
{
    // Years are counted from March, which puts the leap day at the very end of a year; January and
    // February belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
    // era -1 and year 399 of it.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
    // April, 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. That date gives
    // era 4 and day 135080 of it, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t* y, int* m, int* d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last day of an era, 146096, becomes
    // 145999 and so stays in year 399 instead of reaching 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

}  // namespace

// Zero parts are left out: 93600 gives "1 day 2 hours".
const char* duration_text(uint32_t secs)
{
    thread_local char buf[64];
    if (secs == 0)
        return "0 secs";
    const unsigned parts[4] = {secs / 86400, secs / 3600 % 24, secs / 60 % 60, secs % 60};
    static const char* const units[4] = {"day", "hour", "min", "sec"};
    size_t len = 0;
    buf[0] = '\0';
    for (int i = 0; i < 4; i++) {
        // The seconds part also shows when everything else is zero.
        if (parts[i] == 0 && !(i == 3 && len == 0))
            continue;
        len += size_t(std::snprintf(buf + len, sizeof buf - len, "%s%u %s%s", len ? " " : "", parts[i],
                                    units[i], parts[i] == 1 ? "" : "s"));
    }
    return buf;
}

const char* secs_to_date(int64_t secs)
{
    thread_local char buf[32];
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    // The remainder of a negative time is negative, so a day is borrowed: -1 becomes day -1 with
    // 86399 seconds left, printed as 19691231235959.
    if (rem < 0) {
        rem += 86400;
        days--;
    }
    int64_t y;
    int m, d;
    civil_from_days(days, &y, &m, &d);
    std::snprintf(buf, sizeof buf, "%04lld%02d%02d%02d%02d%02d", (long long)y, m, d, int(rem / 3600),
                  int(rem / 60 % 60), int(rem % 60));
    return buf;
}

// Accepts exactly 14 digits and years from 1990 on; a seconds value of 60 is refused. A null secs
// only checks the text, and on failure *secs is left alone.
int date_from_text(const char* text, int64_t* secs)
{
    if (text == nullptr || std::strlen(text) != 14)
        return -1;
    for (int i = 0; i < 14; i++)
        if (text[i] < '0' || text[i] > '9')
            return -1;
    auto num = [text](int at, int n) {
        int v = 0;
        for (int i = 0; i < n; i++)
            v = v * 10 + (text[at + i] - '0');
        return v;
    };
    const int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2), s = num(12, 2);
    if (y < 1990 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return -1;
    if (secs != nullptr)
        *secs = int64_t(days_from_civil(y, mo, d)) * 86400 + int64_t(h) * 3600 + int64_t(mi) * 60 + s;
    return 0;
}

const char* option_name(unsigned long bit)
{
    thread_local char buf[32];
    for (const auto& row : options)
        if (row.bit == bit)
            return row.name;
    // Matching is by equality, so a mask of several bits has no row either: 0xc0 prints as
    // "?0xc0?".
    std::snprintf(buf, sizeof buf, "?0x%lx?", bit);
    return buf;
}

const char* service_name(int port)
{
    thread_local char buf[16];
    return lookup(services, port, buf, sizeof buf);
}

const char* protocol_name(int proto)
{
    thread_local char buf[16];
    return lookup(protocols, proto, buf, sizeof buf);
}

// "*.example.com." has three dots, less one for the wildcard, so 2; without the final dot it is 2
// - 1 + 1, again 2. A lone "*" has no dot and counts as 1.
int label_count(const char* name)
{
    const size_t len = std::strlen(name);
    int count = 0;
    for (size_t i = 0; i < len; i++)
        if (name[i] == '.')
            count++;
    // A leading wildcard label is not counted.
    if (name[0] == '*' && count != 0)
        count--;
    // Without the terminating "." the last label has no dot of its own.
    if (len > 0 && name[len - 1] != '.')
        count++;
    return count;
}
