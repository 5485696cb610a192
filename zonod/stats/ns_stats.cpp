// The statistics report: appended to the statistics file on request, with
// the times since boot and reset, the query counts by type, and the fifteen
// counters globally and per remote server.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "compat/own_file.h"
#include "compat/paths.h"
#include "compat/syslog.h"
#include "db_lock.h"
#include "dumps.h"
#include "nameser.h"

time_t boot_time;
time_t reset_time;

namespace {

// Names of the query types in the report; the others print as numbers.
const char* report_type_name(int type)
{
    switch (type) {
    case 1: return "A";
    case 2: return "NS";
    case 3: return "invalid(MD)";
    case 4: return "invalid(MF)";
    case 5: return "CNAME";
    case 6: return "SOA";
    case 7: return "MB";
    case 8: return "MG";
    case 9: return "MR";
    case 10: return "NULL";
    case 11: return "WKS";
    case 12: return "PTR";
    case 13: return "HINFO";
    case 14: return "MINFO";
    case 15: return "MX";
    case 16: return "TXT";
    case 17: return "RP";
    case 18: return "AFSDB";
    case 19: return "X25";
    case 20: return "ISDN";
    case 21: return "RT";
    case 22: return "NSAP";
    case 23: return "NSAP_PTR";
    case 24: return "SIG";
    case 25: return "KEY";
    case 26: return "PX";
    case 27: return "invalid(GPOS)";
    case 28: return "AAAA";
    case 29: return "LOC";
    case 100: return "UINFO";
    case 101: return "UID";
    case 102: return "GID";
    case 103: return "UNSPEC";
    case 252: return "AXFR";
    case 253: return "MAILB";
    case 254: return "MAILA";
    case 255: return "ANY";
    default: return nullptr;
    }
}

// The C library's time text (ending in a newline).
const char* time_text(time_t t, char* buf, size_t bufsiz)
{
    if (ctime_r(&t, buf) == nullptr)
        std::snprintf(buf, bufsiz, "?\n");
    return buf;
}

// One row of the fifteen counters: a tab before the first, two blanks
// before the 6th and 11th, one blank before the others.
void counter_row(FILE* f, const uint32_t* stats)
{
    for (int i = 0; i < nssLast; i++)
        std::fprintf(f, "%s%lu", i == 0 ? "\t" : (i == 5 || i == 10) ? "  "
                                                                     : " ",
                     (unsigned long)stats[i]);
    std::fputc('\n', f);
}

void server_row(const nameser* nsp, void* arg)
{
    FILE* f = static_cast<FILE*>(arg);
    char text[NA_TEXT_MAX];
    std::fprintf(f, "[%s]\n", na_format(nsp->addr, text, sizeof text));
    counter_row(f, nsp->stats);
}

}  // namespace

void stats_set_boot_time()
{
    boot_time = reset_time = tt.tv_sec;
}

void stats_set_reset_time()
{
    reset_time = tt.tv_sec;
}

void ns_stats_write(FILE* f, time_t now)
{
    // The answering threads' counters are read while none of them answers.
    db_exclusive_guard g;
    uint32_t global[nssLast];
    uint32_t types[256];
    nameser_sum(global, types);
    char when[64];
    std::fprintf(f, "+++ Statistics Dump +++ (%ld) %s", long(now), time_text(now, when, sizeof when));
    std::fprintf(f, "%ld\ttime since boot (secs)\n", long(now - boot_time));
    std::fprintf(f, "%ld\ttime since reset (secs)\n", long(now - reset_time));
    std::fprintf(f, "%lu\tUnknown query types\n", (unsigned long)types[0]);
    for (int type = 1; type < 256; type++) {
        if (types[type] == 0)
            continue;
        const char* name = report_type_name(type);
        if (name != nullptr)
            std::fprintf(f, "%lu\t%s queries\n", (unsigned long)types[type], name);
        else
            std::fprintf(f, "%lu\ttype %d queries\n", (unsigned long)types[type], type);
    }
    std::fprintf(f, "++ Name Server Statistics ++\n");
    std::fprintf(f, "(Legend)\n");
    for (int i = 0; i < nssLast; i++)
        std::fprintf(f, "%s%s", (i == 5 || i == 10) ? "\n\t" : "\t", nameser_legend[i]);
    std::fputc('\n', f);
    std::fprintf(f, "(Global)\n");
    counter_row(f, global);
    // The per-server table is bounded: say how many addresses it gave up
    // (their counts stay in the global row), only when it gave up any, so
    // the report is otherwise unchanged.
    if (unsigned long evicted = nameser_evictions(); evicted != 0)
        std::fprintf(f, "%lu\tserver addresses dropped to keep the table bounded\n", evicted);
    nameser_walk(server_row, f);
    std::fprintf(f, "-- Name Server Statistics --\n");
    time_t end = time(nullptr);
    std::fprintf(f, "--- Statistics Dump --- (%ld) %s", long(end), time_text(end, when, sizeof when));
}

int ns_stats(char* why, size_t whysiz)
{
    gettime();
    time_t now = tt.tv_sec;
    syslog(LOG_NOTICE, "dumping nameserver stats\n");
    FILE* f = own_file_fopen(path_statsfile, "a");
    if (f == nullptr) {
        const char* text = own_file_strerror(errno);
        syslog(LOG_NOTICE, "cannot open stat file, \"%s\": %s", path_statsfile, text);
        if (whysiz > 0)
            std::snprintf(why, whysiz, "cannot open %s: %s", path_statsfile, text);
        return -1;
    }
    ns_stats_write(f, now);
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) {
        int err = errno;
        syslog(LOG_ERR, "error writing stat file \"%s\": %m", path_statsfile);
        if (whysiz > 0)
            std::snprintf(why, whysiz, "error writing %s: %s", path_statsfile, std::strerror(err));
        return -1;
    }
    syslog(LOG_NOTICE, "done dumping nameserver stats\n");
    return 0;
}
