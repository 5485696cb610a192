// The maintenance pass over the zones (ns_maint), the serial queries of
// secondary and stub zones and their answers, and the hourly purge of
// stale cache data.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>

#include "boot_handoff.h"
#include "clock.h"
#include "compat/debug.h"
#include "compat/syslog.h"
#include "complain.h"
#include "db.h"
#include "flags.h"
#include "maint.h"
#include "netinfo.h"
#include "pending_query.h"
#include "resolver/wire.h"
#include "settings.h"
#include "zone.h"
#include "zone_maint.h"

int serial_queries_running;
time_t cache_time;

namespace {

// Complaint key of a serial that went backwards (complained_recently).
const char k_backward[] = "went backward";

bool maintained(const zoneinfo* zp)
{
    return zp->z_type == Z_SECONDARY || zp->z_type == Z_STUB;
}

const char* origin_text(const zoneinfo* zp)
{
    return zp->z_origin != nullptr ? zp->z_origin : "";
}

}  // namespace

void printzoneinfo(int zone)
{
    if (!ddt_on(1) || zone < 0 || zone >= zone_count || zones[zone].z_origin == nullptr)
        return;
    const zoneinfo* zp = &zones[zone];
    ddt_printf(1, "printzoneinfo(%d):\n", zone);
    ddt_printf(1, "origin ='%s'", zp->z_origin[0] != '\0' ? zp->z_origin : ".");
    ddt_printf(1, ", class = %d", zp->z_class);
    ddt_printf(1, ", type = %s", zone_type_text(zp->z_type));
    ddt_printf(1, ", source = %s\n", zp->z_source != nullptr ? zp->z_source : "Nil");
    ddt_printf(1, "z_refresh = %lu", (unsigned long)zp->z_refresh);
    ddt_printf(1, ", retry = %lu", (unsigned long)zp->z_retry);
    ddt_printf(1, ", expire = %lu", (unsigned long)zp->z_expire);
    ddt_printf(1, ", minimum = %lu", (unsigned long)zp->z_minimum);
    ddt_printf(1, ", serial = %lu\n", (unsigned long)zp->z_serial);
    ddt_printf(1, "z_time = %lu", (unsigned long)zp->z_time);
    if (zp->z_time != 0)
        ddt_printf(1, ", now time : %lu sec, time left: %ld sec", (unsigned long)tt.tv_sec,
                   long(zp->z_time - tt.tv_sec));
    ddt_printf(1, "; flags %lx\n", (unsigned long)zp->z_flags);
}

void ns_maint()
{
    gettime();
    if (ddt_on(1)) {
        char when[64];
        time_t now = tt.tv_sec;
        ddt_printf(1, "\nns_maint(); now %s", ctime_r(&now, when) != nullptr ? when : "?\n");
    }
    alarm_pending = false;

    for (int i = 0; i < zone_count; i++) {
        if (ddt_on(2))
            printzoneinfo(i);
        zoneinfo* zp = &zones[i];
        time_t now = tt.tv_sec;
        // A NOTIFY from a master: the agent asks it for the serial and
        // transfers when it is newer (no serial query of our own first: the
        // agent's own saves a round trip).
        if ((zp->z_flags & ZONE_NOTIFIED) && !(zp->z_flags & ZONE_BUSY) && maintained(zp)) {
            zp->z_flags &= uint16_t(~ZONE_NOTIFIED);
            queue_transfer(i);
            gettime();
            continue;
        }
        if (now < zp->z_time || zp->z_refresh == 0)
            continue;
        switch (zp->z_type) {
        case Z_SECONDARY:
        case Z_STUB:
            // Expired data: the next check transfers whatever the master has.
            if (zp->z_serial != 0 && zp->z_lastupdate + time_t(zp->z_expire) < now)
                zp->z_serial = 0;
            if (zp->z_flags & (ZONE_NEED_RELOAD | ZONE_NEED_XFER | ZONE_QSERIAL)) {
                zone_set_refresh_time(zp, now);
            } else if (zp->z_flags & ZONE_XFER_RUNNING) {
                ddt_printf(1, "calling abort\n");
                abort_transfer(i);
            } else {
                qserial_query(i);
            }
            break;
        case Z_CACHE:
            zone_set_refresh_time(zp, now);
            break;
        default:
            break;
        }
        gettime();
    }

    // Stale cache data goes once an hour; the first pass only starts the
    // hour.  A server that neither recurses nor fetches glue keeps none.
    time_t now = tt.tv_sec;
    if (now >= cache_time + CACHE_INTERVAL) {
        if (cache_time != 0 && !(no_recursion && no_fetch_glue)) {
            ddt_printf(1, "ns_maint: purging stale cache data\n");
            clean_zone_data(main_table, 0, 0);
        }
        cache_time = now;
    }

    if (!need_maint)
        sched_maint();
    ddt_printf(1, "exit ns_maint()\n");
}

void qserial_query(int zone)
{
    zoneinfo* zp = &zones[zone];
    ddt_printf(1, "qserial_query(%s)\n", origin_text(zp));
    if (serial_queries_running >= MAX_SERIAL_QUERIES)
        return;
    // Without masters the query would go to whatever servers the cache
    // knows for the name: there is nothing to ask.
    // The masters of both families, the IPv4 ones first, as many as a
    // query has server slots.
    net_addr masters[MAX_NS_ADDRS];
    int n = 0;
    for (int i = 0; i < zp->z_addrcnt && i < ZONE_MAX_MASTERS && n < MAX_NS_ADDRS; i++)
        masters[n++] = na_from_v4(zp->z_addr[i]);
    for (int i = 0; i < zp->z_addr6cnt && i < ZONE_MAX_MASTERS && n < MAX_NS_ADDRS; i++)
        masters[n++] = zp->z_addr6[i];
    pending_query* qp = n > 0 ? sysquery(origin_text(zp), zp->z_class, T_SOA, masters, n, OP_QUERY) : nullptr;
    zp = &zones[zone];
    if (qp == nullptr) {
        syslog(LOG_WARNING, "qserial_query(%s): sysquery FAILED", origin_text(zp));
        return;
    }
    qp->q_kind = uint8_t(qp->q_kind | QF_ZSERIAL);
    qp->q_serialzone = zone;
    zp->z_flags |= ZONE_QSERIAL;
    zone_set_refresh_time(zp, tt.tv_sec);
    serial_queries_running++;
    ddt_printf(1, "qserial_query(%s) QUEUED\n", origin_text(zp));
}

void qserial_answer(pending_query* qp, uint32_t serial, const net_addr& from)
{
    qp->q_kind = uint8_t(qp->q_kind & ~QF_ZSERIAL);
    const bool was_full = serial_queries_running >= MAX_SERIAL_QUERIES;
    if (serial_queries_running > 0)
        serial_queries_running--;
    int zone = qp->q_serialzone;
    if (zone <= 0 || zone >= zone_count || !maintained(&zones[zone]) ||
        !(zones[zone].z_flags & ZONE_QSERIAL)) {
        ddt_printf(1, "qserial_answer(zone %d, %lu): no serial query of that zone\n", zone,
                   (unsigned long)serial);
        return;
    }
    zoneinfo* zp = &zones[zone];
    ddt_printf(1, "qserial_answer(%s, %lu)\n", origin_text(zp), (unsigned long)serial);
    zp->z_flags &= uint16_t(~ZONE_QSERIAL);

    if (serial == 0) {
        // The agent tries the masters itself.
        syslog(LOG_INFO, "Err/TO getting serial# for \"%s\"", origin_text(zp));
        queue_transfer(zone);
    } else {
        const int32_t diff = int32_t(serial - zp->z_serial);
        if (zp->z_serial == 0 || diff > 0) {
            ddt_printf(1, "qserial_answer: zone is out of date\n");
            if (from.family != 0)
                zp->z_xaddr = from;
            queue_transfer(zone);
        } else if (diff == 0) {
            ddt_printf(1, "qserial_answer: zone serial is still OK\n");
            mark_up_to_date(zone);
        } else if (!complained_recently(uintptr_t(text_hash(origin_text(zp))),
                                        uintptr_t(k_backward))) {
            char text[NA_TEXT_MAX];
            syslog(LOG_NOTICE, "Zone \"%s\" (class %d) SOA serial# (%lu) rcvd from [%s] is < ours (%lu)\n",
                   origin_text(zp), zp->z_class, (unsigned long)serial, na_format(from, text, sizeof text),
                   (unsigned long)zp->z_serial);
        }
    }
    // A zone skipped for want of a serial query slot gets its turn, and so
    // does one notified while it was being checked.
    if (was_full || (zp->z_flags & ZONE_NOTIFIED))
        need_maint = true;
}

void mark_up_to_date(int zone)
{
    zoneinfo* zp = &zones[zone];
    time_t now = tt.tv_sec;
    zp->z_flags &= uint16_t(~ZONE_SYSLOGGED);
    zp->z_lastupdate = now;
    zone_set_refresh_time(zp, now);
    // An expired zone answers with authority again, unless its file is bad.
    if (!(zp->z_flags & ZONE_DB_BAD))
        zp->z_flags |= ZONE_AUTH;
    // The backup file counts as confirmed: a later read of the boot file
    // sees it unchanged.
    if (zp->z_source != nullptr && utimensat(AT_FDCWD, zp->z_source, nullptr, 0) == 0) {
        struct stat st {};
        if (stat(zp->z_source, &st) == 0)
            zp->z_ftime = st.st_mtime;
    }
}
