// The check mode (see check.h).
#include "check.h"

#include <cstdio>
#include <map>

#include "clock.h"
#include "compat/syslog.h"
#include "ns_init.h"
#include "report.h"
#include "wks_lists.h"
#include "zone.h"

namespace {

// Runs the ordinary boot loading with report hooks installed, so errors and warnings reach
// standard error as they happen while the hooks keep an error count and each zone slot's outcome.
// Once loading ends, the zone table is walked and every slot in use is matched with its stored
// outcome to print its line. The error count and the loader's return value together decide the
// exit status.
int check_errors = 0;

struct zone_result {
    int errors;
    int records;
};
std::map<int, zone_result> results;  // by zone slot, the last load of each

void on_error(const char* file, int line, const char* text, bool)
{
    check_errors++;
    // A line of 0 or less marks an error about a whole file, and an empty file name one tied to no
    // file.
    if (line > 0)
        std::fprintf(stderr, "%s:%d: %s\n", file, line, text);
    else if (*file != '\0')
        std::fprintf(stderr, "%s: %s\n", file, text);
    else
        std::fprintf(stderr, "%s\n", text);
}

void on_zone_loaded(int zone, int errors, int records)
{
    results[zone] = zone_result{errors, records};
}

// Warnings are shown with their place; they do not make the check fail.
void on_warning(const char* file, int line, const char* text)
{
    if (line > 0)
        std::fprintf(stderr, "%s:%d: warning: %s\n", file, line, text);
    else
        std::fprintf(stderr, "%s: warning: %s\n", file, text);
}

const report_hooks check_hooks = {on_error, on_zone_loaded, on_warning};

void print_zone(int zi)
{
    const zoneinfo* zp = &zones[zi];
    const char* origin = zp->z_origin != nullptr && *zp->z_origin != '\0' ? zp->z_origin : ".";
    const char* source = zp->z_source != nullptr ? zp->z_source : "";
    std::printf("%s zone \"%s\" (%s): ", zone_type_text(zp->z_type), origin, source);
    auto it = results.find(zi);
    // No outcome was reported for this slot: normal for a secondary or stub that has no local copy
    // yet, a failure for the other types.
    if (it == results.end()) {
        if (zp->z_type == Z_SECONDARY || zp->z_type == Z_STUB)
            std::printf("no copy yet, transferred at start\n");
        else
            std::printf("rejected\n");
        return;
    }
    if (it->second.errors != 0) {
        std::printf("rejected\n");
        return;
    }
    if (zp->z_type == Z_PRIMARY || zp->z_type == Z_SECONDARY)
        check_signed_zone(zi);
    if (zp->z_type == Z_CACHE)
        std::printf("%d records\n", it->second.records);
    else
        std::printf("serial %lu, %d records\n", static_cast<unsigned long>(zp->z_serial),
                    it->second.records);
}

}  // namespace

int ns_check(const char* bootfile)
{
    syslog_set_sink(LOG_SINK_NONE);
    // The hooks must be in place before ns_init_boot, or its errors would be neither printed nor
    // counted.
    report_set_hooks(&check_hooks);
    gettime();
    load_service_lists();
    int loads = ns_init_boot(bootfile);
    report_set_hooks(nullptr);
    if (zones != nullptr) {
        for (int i = 0; i < zone_count; i++) {
            const zoneinfo* zp = &zones[i];
            if (zp->z_type == Z_NIL || (i == 0 && zp->z_source == nullptr))
                continue;
            print_zone(i);
        }
    }
    std::fflush(stdout);
    // A negative loader result fails the check even when on_error was never called.
    return loads < 0 || check_errors > 0 ? 1 : 0;
}
