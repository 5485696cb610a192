// Control requests: their four fields, the command words, the status reply
// and what each command does.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/debug.h"
#include "compat/own_file.h"
#include "compat/paths.h"
#include "compat/syslog.h"
#include "ctl.h"
#include "flags.h"
#include "settings.h"
#include "trace.h"

#ifndef ZONOD_VERSION_TEXT
#define ZONOD_VERSION_TEXT "zonod95"
#endif

namespace {

struct command_word {
    const char* word;
    ctl_command cmd;
};

// Compared in this order, each over as many characters as the word has.
const command_word command_words[] = {
    {"stop", CTL_STOP},
    {"status", CTL_STATUS},
    {"dumpdb", CTL_DUMPDB},
    {"reload", CTL_RELOAD},
    {"stats", CTL_STATS},
    {"trace", CTL_TRACE},
    {"notrace", CTL_NOTRACE},
    {"querylog", CTL_QUERYLOG},
    {"qrylog", CTL_QRYLOG},
    {"nolog", CTL_NOLOG},
    {"log", CTL_LOG},
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Copies the next field of [*p, end) into dst (room for max characters);
// false when there is none or it is longer.
bool next_field(const char** p, const char* end, char* dst, size_t max)
{
    const char* s = *p;
    while (s < end && is_blank(*s))
        s++;
    const char* e = s;
    while (e < end && !is_blank(*e))
        e++;
    size_t n = size_t(e - s);
    if (n == 0 || n > max)
        return false;
    std::memcpy(dst, s, n);
    dst[n] = '\0';
    *p = e;
    return true;
}

// A decimal number with an optional sign that fits 32 bits signed.
bool parse_id(const char* text, int32_t* out)
{
    const char* p = text;
    if (*p == '+' || *p == '-')
        p++;
    if (*p < '0' || *p > '9')
        return false;
    for (const char* q = p; *q != '\0'; q++)
        if (*q < '0' || *q > '9')
            return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = int32_t(v);
    return true;
}

// "trace": one level more; at level 1 the debug file opens (when it cannot,
// the level is back at 0, the reply says why and nothing else happens).
// Under the lock the main loop closes the file under.
void trace_more(char* reply, size_t replysiz)
{
    std::lock_guard<std::mutex> g(ddt_lock);
    debug++;
    if (debug == 1 && ns_debug_open() != 0) {
        std::snprintf(reply, replysiz, "%scannot open the debug file %s: %s", CTL_FAILED, path_debug,
                      own_file_strerror(errno));
        return;
    }
    if (ddt != nullptr)
        std::fprintf(ddt, "Debug turned ON, Level %d\n", debug.load());
}

}  // namespace

int ctl_parse_request(const uint8_t* msg, size_t len, ctl_request* out)
{
    const char* text = reinterpret_cast<const char*>(msg);
    const void* nul = std::memchr(msg, 0, len);
    const char* end = nul != nullptr ? static_cast<const char*>(nul) : text + len;
    char id[16];
    const char* p = text;
    if (!next_field(&p, end, out->cr_machine, CTL_MACHINE_MAX) || !next_field(&p, end, out->cr_slot, CTL_SLOT_MAX) ||
        !next_field(&p, end, out->cr_command, CTL_COMMAND_MAX) || !next_field(&p, end, id, sizeof id - 1) ||
        !parse_id(id, &out->cr_id))
        return -1;
    return 0;
}

ctl_command ctl_lookup_command(const char* command)
{
    for (const command_word& w : command_words)
        if (std::strncmp(command, w.word, std::strlen(w.word)) == 0)
            return w.cmd;
    return CTL_UNKNOWN;
}

size_t ctl_status_text(char* buf, size_t bufsiz)
{
    if (bufsiz == 0)
        return 0;
    char level[48];
    int lv = debug;
    if (lv > 0)
        std::snprintf(level, sizeof level, "Debug Level %d enabled.", lv);
    else
        std::snprintf(level, sizeof level, "Debuging Off!");
    int n = std::snprintf(buf, bufsiz, "%s\nQuery log %s! \nNoLog Flag %s! \n%s", ZONOD_VERSION_TEXT,
                          query_log ? "on" : "off", no_log ? "on" : "off", level);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return size_t(n) < bufsiz ? size_t(n) : bufsiz - 1;
}

bool ctl_act(ctl_command cmd, char* reply, size_t replysiz)
{
    std::snprintf(reply, replysiz, "Ok");
    switch (cmd) {
    case CTL_STOP:
        need_stop = true;
        break;
    case CTL_STATUS:
        ctl_status_text(reply, replysiz);
        return false;
    case CTL_DUMPDB:
        need_dump = true;
        break;
    case CTL_RELOAD:
        need_reload = true;
        break;
    case CTL_STATS:
        need_stats = true;
        break;
    case CTL_TRACE:
        trace_more(reply, replysiz);
        break;
    case CTL_NOTRACE:
        debug = 0;  // the main loop closes the debug file
        break;
    case CTL_QUERYLOG:
    case CTL_QRYLOG:
        syslog(LOG_NOTICE, "querylog %s\n", (query_log.fetch_xor(1) ^ 1) != 0 ? "on" : "off");
        break;
    case CTL_NOLOG:
        no_log = 1;
        syslog(LOG_WARNING, "NoLog Flag is Enabled/On (No Informational messages will be logged!)\n");
        break;
    case CTL_LOG:
        no_log = 0;
        syslog(LOG_NOTICE, "NoLog Flag off!\n");
        break;
    case CTL_UNKNOWN:
        return false;
    }
    return true;
}

void ctl_printable(const char* text, char* out, size_t outsiz)
{
    if (outsiz == 0)
        return;
    size_t o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; p++) {
        char piece[8];
        if (*p >= 0x20 && *p < 0x7f && *p != '\\') {
            piece[0] = char(*p);
            piece[1] = '\0';
        } else if (*p == '\\') {
            std::snprintf(piece, sizeof piece, "\\\\");
        } else {
            std::snprintf(piece, sizeof piece, "\\%03u", unsigned(*p));
        }
        size_t n = std::strlen(piece);
        if (o + n >= outsiz)
            break;
        std::memcpy(out + o, piece, n);
        o += n;
    }
    out[o] = '\0';
}
