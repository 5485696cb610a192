// Incremental transfers out: the records of a zone as a transfer carries
// them (the versions the journal compares), the journal pass after loads,
// and the answer to an IXFR request from the journal's differences.
#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "compat/syslog.h"
#include "db.h"
#include "handoff.h"
#include "journal.h"
#include "settings.h"
#include "xfrout.h"
#include "zone.h"

namespace {

const char* origin_text(const zoneinfo* zp)
{
    return zp->z_origin != nullptr && zp->z_origin[0] != '\0' ? zp->z_origin : ".";
}

// Moves the records of the messages in out into records (the message
// headers are the job's, with no question).  False on a record that does
// not read back.
bool take_records(xfr_sender* xp, std::vector<wire_record>& records)
{
    msg_cursor frames(std::span<const uint8_t>(xp->out.buf, xp->out.used));
    while (frames.remaining() >= 2) {
        const std::span<const uint8_t> m = frames.bytes(frames.u16());
        if (frames.err() || m.size() < size_t(DNS_HEADER_SIZE))
            return false;
        const int count = hdr_count(m.data(), ANSECT);
        msg_cursor c(m, DNS_HEADER_SIZE);
        for (int i = 0; i < count; i++) {
            wire_record rr;
            if (!wire_rr_take(c, rr))
                return false;
            records.push_back(std::move(rr));
        }
    }
    xp->out.used = 0;
    return true;
}

// The journal file of a zone: beside its zone or backup file; none for a
// zone without one or with a temporary backup.
std::string journal_path(const zoneinfo* zp)
{
    if (zp->z_source == nullptr || zp->z_source[0] == '\0' || (zp->z_flags & ZONE_TMP_FILE))
        return "";
    return std::string(zp->z_source) + ".ixfr";
}

}  // namespace

bool xfr_zone_records(int zone, wire_record& soa, std::vector<wire_record>& records)
{
    soa.clear();
    records.clear();
    if (zone <= 0 || zone >= zone_count)
        return false;
    const zoneinfo* zp = &zones[zone];
    const char* origin = zp->z_origin != nullptr ? zp->z_origin : "";
    const int cls = zp->z_class;
    hash_table* htp = main_table;
    const char* fname = nullptr;
    namebuf* top = nlookup(origin, &htp, &fname, 0);
    if (top == nullptr || fname != origin)
        return false;
    const datum* soa_dp = nullptr;
    for (const datum* dp = top->data; dp != nullptr && soa_dp == nullptr; dp = dp->d_next)
        if (dp->d_type == T_SOA && dp->d_zone == zone && dp->d_rcode == 0 && dp->d_class == cls)
            soa_dp = dp;
    if (soa_dp == nullptr)
        return false;
    uint8_t head[DNS_HEADER_SIZE] = {};
    xfr_sender* xp = xfr_prepare(top, head, sizeof head, cls, origin_text(zp), "journal", true);
    if (xp == nullptr)
        return false;
    bool ok = xp->zone == zone;
    while (ok) {
        const xfr_step r = doaxfr(xp);
        if (r == XFR_DONE) {
            const int n = int(sizeof xp->owner) - xp->off[0];
            ok = xfr_put_rr(xp, xp->owner + xp->off[0], n, soa_dp) == 0;
            xfr_end_msg(xp);
        }
        ok = ok && (r == XFR_DONE || r == XFR_MORE) && take_records(xp, records);
        if (!ok || r == XFR_DONE)
            break;
    }
    xfr_release(xp);
    if (!ok || records.empty()) {
        records.clear();
        return false;
    }
    // The SOA went last.
    soa = std::move(records.back());
    records.pop_back();
    rr_set_sort(records);
    return true;
}

void xfr_journal_zones()
{
    gettime();
    for (int z = 1; z < zone_count; z++) {
        const zoneinfo* zp = &zones[z];
        const bool served = ixfr_journal_limit > 0 &&
                            (zp->z_type == Z_PRIMARY || zp->z_type == Z_SECONDARY) &&
                            (zp->z_flags & ZONE_AUTH) && zp->z_serial != 0 &&
                            zone_transferable(zp, tt.tv_sec);
        if (!served) {
            journal_forget(z);
            continue;
        }
        const uint64_t gen = db_zone_gen(z);
        const zone_history* h = journal_history(z);
        if (h != nullptr && h->gen == gen && h->type == zp->z_type &&
            db_strcasecmp(h->name.c_str(), origin_text(zp)) == 0)
            continue;
        wire_record soa;
        std::vector<wire_record> records;
        if (!xfr_zone_records(z, soa, records)) {
            journal_forget(z);
            continue;
        }
        const std::string path = journal_path(zp);
        journal_take_version(z, origin_text(zp), zp->z_type, path.c_str(), gen, std::move(soa),
                             std::move(records), size_t(ixfr_journal_limit));
    }
}

void xfr_ixfr_prepare(xfr_sender* xp, uint32_t from)
{
    const uint32_t ours = zones[xp->zone].z_serial;
    if (serial_compare(from, ours) >= 0) {
        if (fwritemsg(xp->out, xp->xfrbuf, xp->xfrlen) != 0)
            return;
        xp->started = xp->finished = true;
        syslog(LOG_INFO, "IXFR of \"%s\" to %s: serial %lu is current", xp->zname, xp->peer,
               (unsigned long)from);
        return;
    }
    const zone_history* h = journal_history(xp->zone);
    int first = -1;
    if (h != nullptr && h->gen == xp->gen && h->journal.serial == ours)
        first = journal_find(h->journal, from);
    if (first < 0) {
        syslog(LOG_INFO, "IXFR of \"%s\" to %s: no differences from serial %lu, the whole zone",
               xp->zname, xp->peer, (unsigned long)from);
        return;
    }
    const std::deque<zone_diff>& diffs = h->journal.diffs;
    size_t bytes = 0;
    for (size_t i = size_t(first); i < diffs.size(); i++)
        bytes += zone_diff_bytes(diffs[i]);
    // The whole zone goes with its SOA first and last.
    if (bytes > rr_set_bytes(h->records) + 2 * h->soa.size()) {
        syslog(LOG_INFO,
               "IXFR of \"%s\" to %s: the differences from serial %lu outweigh the zone, the "
               "whole zone",
               xp->zname, xp->peer, (unsigned long)from);
        return;
    }
    // SOA answer, then each difference (old SOA, deleted records, new SOA,
    // added records), then the current SOA again (packed with the last
    // records: the question goes in the first message only).
    bool ok = fwritemsg(xp->out, xp->xfrbuf, xp->xfrlen) == 0;
    for (size_t i = size_t(first); ok && i < diffs.size(); i++) {
        const zone_diff& d = diffs[i];
        ok = xfr_put_wire(xp, d.old_soa) == 0;
        for (size_t k = 0; ok && k < d.del.size(); k++)
            ok = xfr_put_wire(xp, d.del[k]) == 0;
        ok = ok && xfr_put_wire(xp, d.new_soa) == 0;
        for (size_t k = 0; ok && k < d.add.size(); k++)
            ok = xfr_put_wire(xp, d.add[k]) == 0;
    }
    ok = ok && xfr_put_wire(xp, h->soa) == 0;
    xfr_end_msg(xp);
    if (!ok) {
        // Out of memory: the whole zone, built step by step, may still go.
        xp->out.used = 0;
        syslog(LOG_ERR, "IXFR of \"%s\" to %s: out of memory, the whole zone", xp->zname,
               xp->peer);
        return;
    }
    xp->started = xp->finished = true;
    syslog(LOG_INFO, "IXFR of \"%s\" to %s: %zu differences from serial %lu to %lu", xp->zname,
           xp->peer, diffs.size() - size_t(first), (unsigned long)from, (unsigned long)ours);
}

int ixfr_udp_answer(const char* origin, int cls, uint32_t from, uint8_t* out, int room, int* count)
{
    *count = 0;
    gettime();
    const zoneinfo* zp = zone_find(origin, Z_PRIMARY, cls);
    if (zp == nullptr)
        zp = zone_find(origin, Z_SECONDARY, cls);
    if (zp == nullptr || !zone_transferable(zp, tt.tv_sec) || serial_compare(from, zp->z_serial) >= 0)
        return 0;
    const int zone = int(zp - zones);
    const zone_history* h = journal_history(zone);
    if (h == nullptr || h->gen != db_zone_gen(zone) || h->journal.serial != zp->z_serial)
        return 0;
    const int first = journal_find(h->journal, from);
    if (first < 0)
        return 0;
    // The size first: the answer built so far stays when they do not fit.
    size_t bytes = 2 * h->soa.size();
    for (size_t i = size_t(first); i < h->journal.diffs.size(); i++)
        bytes += zone_diff_bytes(h->journal.diffs[i]);
    if (room < 0 || bytes > size_t(room))
        return 0;
    int used = 0;
    auto put = [&](const wire_record& rr) {
        memcpy(out + used, rr.data(), rr.size());  // NOLINT(bugprone-not-null-terminated-result): wire records
        used += int(rr.size());
        ++*count;
    };
    put(h->soa);
    for (size_t i = size_t(first); i < h->journal.diffs.size(); i++) {
        const zone_diff& d = h->journal.diffs[i];
        put(d.old_soa);
        for (const wire_record& rr : d.del)
            put(rr);
        put(d.new_soa);
        for (const wire_record& rr : d.add)
            put(rr);
    }
    put(h->soa);
    return used;
}
