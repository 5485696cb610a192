// Incremental transfers in: the agent's copy of a secondary zone in wire
// form, the reader of IXFR answers, the differences applied to the copy,
// and the result written as the output of a transfer.
#include "xfer.h"

#include "compat/debug.h"
#include "compat/own_file.h"
#include "compat/syslog.h"
#include "resolver/rrtype.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char MAGIC[4] = {'Z', 'X', 'C', 'P'};
constexpr char TRAILER[4] = {'Z', 'E', 'N', 'D'};
constexpr uint8_t COPY_VERSION = 1;
// A record in the file: its length, a root owner and the fixed part.
constexpr size_t RECORD_MIN = 2 + 1 + DNS_RR_FIXED;

std::span<const uint8_t> bytes_of(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Just an SOA at the zone's own name and in its class counts; the serial is read only to see that
// it can be.
bool zone_soa(const wire_record& rr, std::span<const uint8_t> origin, uint16_t cls)
{
    uint32_t serial;
    return wire_soa_serial(rr, &serial) && wire_rr_class(rr) == cls && wire_rr_owner_is(rr, origin);
}

std::string origin_wire(const xfer_zone& zp)
{
    uint8_t b[DNS_NAME_WIRE_MAX];
    const int n = dn_comp(zp.z_origin, b, sizeof b, nullptr, nullptr);
    return n > 0 ? std::string(reinterpret_cast<const char*>(b), size_t(n)) : std::string();
}

void put16(std::string& out, uint16_t v)
{
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

}  // namespace

// Layout: magic, version, a zero byte, class, length and bytes of the zone name, the SOA, a 32-bit
// record count, the records, the trailer. A change here needs the same change in copy_decode.
void copy_encode(const xfer_copy& copy, uint16_t cls, std::string& out)
{
    out.clear();
    out.reserve(rr_set_bytes(copy.records) + 2 * copy.records.size() + 600);
    out.append(MAGIC, sizeof MAGIC);
    out.push_back(char(COPY_VERSION));
    out.push_back(0);
    put16(out, cls);
    const size_t olen = wire_rr_owner_len(copy.soa);
    put16(out, uint16_t(olen));
    out.append(copy.soa, 0, olen);
    wire_rr_append(out, copy.soa);
    // The count goes out high half first: 70000 is written as 1 and 4464, and the u32 read in
    // copy_decode makes 1 * 65536 + 4464 of them again.
    put16(out, uint16_t(copy.records.size() >> 16));
    put16(out, uint16_t(copy.records.size()));
    for (const wire_record& rr : copy.records)
        wire_rr_append(out, rr);
    out.append(TRAILER, sizeof TRAILER);
}

int copy_decode(std::span<const uint8_t> data, std::span<const uint8_t> origin, uint16_t cls,
                xfer_copy& out, const char** why)
{
    out = xfer_copy{};
    msg_cursor c(data);
    const std::span<const uint8_t> magic = c.bytes(sizeof MAGIC);
    if (c.err() || std::memcmp(magic.data(), MAGIC, sizeof MAGIC) != 0) {
        *why = "not a copy";
        return -1;
    }
    const uint8_t version = c.u8();
    c.u8();
    const uint16_t file_cls = c.u16();
    const uint16_t olen = c.u16();
    const std::span<const uint8_t> name = c.bytes(olen);
    if (c.err() || version != COPY_VERSION) {
        *why = "unknown version";
        return -1;
    }
    // The order of tests matters: the SOA is looked at only after it was read. It must belong both
    // to the zone asked for and to the name in the header, which ties those two names together.
    if (file_cls != cls || name.size() != origin.size() || !wire_rr_read(c, out.soa) ||
        !zone_soa(out.soa, origin, cls) || !zone_soa(out.soa, name, cls)) {
        *why = "another zone's";
        return -1;
    }
    const uint32_t count = c.u32();
    // Checked before the resize, so a damaged count cannot ask for more records than the bytes
    // left could hold. Were the minimum 13 bytes, 130 left would allow 10 records and refuse 11.
    if (c.err() || count > c.remaining() / RECORD_MIN) {
        *why = "truncated";
        return -1;
    }
    out.records.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        // The zone's SOA is kept apart in soa; finding it again among the records refuses the
        // copy.
        if (!wire_rr_read(c, out.records[i]) || zone_soa(out.records[i], origin, cls)) {
            *why = "bad record";
            return -1;
        }
    }
    const std::span<const uint8_t> trailer = c.bytes(sizeof TRAILER);
    if (c.err() || std::memcmp(trailer.data(), TRAILER, sizeof TRAILER) != 0 || c.remaining() != 0) {
        *why = "truncated";
        return -1;
    }
    rr_set_sort(out.records);
    // Set last: copy_load takes held as the sign that decoding succeeded and the serial was what
    // did not fit.
    out.held = true;
    return 0;
}

bool copy_load(xfer_state& xs, const char* path)
{
    xs.copy = xfer_copy{};
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ddt_printf(1, "no copy %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, size_t(n));
    }
    ::close(fd);
    const char* why = "";
    const std::string origin = origin_wire(xs.zone);
    uint32_t serial = 0;
    // Differences are applied from the serial held now, so a copy at another serial is dropped
    // even when it decodes.
    if (copy_decode(bytes_of(data), bytes_of(origin), uint16_t(xs.zone.z_class), xs.copy, &why) != 0 ||
        !wire_soa_serial(xs.copy.soa, &serial) || serial != xs.zone.z_serial) {
        ddt_printf(1, "copy %s not used: %s\n", path, xs.copy.held ? "another serial" : why);
        xs.copy = xfer_copy{};
        return false;
    }
    ddt_printf(1, "copy %s: serial %lu, %zu records\n", path, (unsigned long)serial,
               xs.copy.records.size());
    return true;
}

int copy_save(xfer_state& xs, const char* path)
{
    const std::string origin = origin_wire(xs.zone);
    const uint16_t cls = uint16_t(xs.zone.z_class);
    if (!xs.records_ok || xs.records.empty() || !zone_soa(xs.records.front(), bytes_of(origin), cls)) {
        ::unlink(path);  // an older copy would not match the new backup
        return -1;
    }
    xfer_copy copy;
    copy.soa = xs.records.front();
    // Records are moved, not copied, so the caller must not use xs.records afterwards. Further
    // SOAs of the zone are dropped, as copy_decode refuses a copy with one among its records.
    for (size_t i = 1; i < xs.records.size(); i++)
        if (!zone_soa(xs.records[i], bytes_of(origin), cls))
            copy.records.push_back(std::move(xs.records[i]));
    rr_set_sort(copy.records);
    std::string data;
    copy_encode(copy, cls, data);
    // Not synced: the reader checks it whole, and without it the next
    // transfer is an AXFR.
    if (own_file_replace(path, data.data(), data.size(), false) != 0) {
        syslog(LOG_WARNING, "copy %s of zone %s not written: %s", path,
               xs.zone.z_origin[0] != '\0' ? xs.zone.z_origin : ".", own_file_strerror(errno));
        return -1;
    }
    return 0;
}

// Takes the answer one record at a time: 0 asks for more, 1 says it is complete, -1 refuses it
// with why set. An answer from 5 to 7 may run SOA 7, SOA 5, deletions, SOA 6, additions, SOA 6,
// deletions, SOA 7, additions, SOA 7; only the zone's own SOAs separate the parts.
int ixfr_take(ixfr_reader& r, const wire_record& rr, const char** why)
{
    const bool soa = zone_soa(rr, bytes_of(r.origin), r.cls);
    uint32_t serial = 0;
    if (soa)
        wire_soa_serial(rr, &serial);
    switch (r.at) {
    case ixfr_reader::step::first:
        if (!soa) {
            *why = "the answer does not start with the zone's SOA";
            return -1;
        }
        r.soa = rr;
        r.serial = serial;
        r.at = ixfr_reader::step::second;
        return 0;
    case ixfr_reader::step::second:
        // The second record decides the form: anything but the zone's SOA means a full zone, and
        // that record already belongs to it.
        if (!soa) {
            r.axfr = true;
            r.zone.push_back(rr);
            r.at = ixfr_reader::step::axfr;
            return 0;
        }
        if (serial == r.serial) {
            *why = "a zone of its SOA alone";
            return -1;
        }
        r.diffs.emplace_back();
        r.diffs.back().old_soa = rr;
        r.at = ixfr_reader::step::del;
        return 0;
    case ixfr_reader::step::axfr:
        if (!soa) {
            r.zone.push_back(rr);
            return 0;
        }
        if (serial != r.serial) {
            *why = "the closing SOA is not the first";
            return -1;
        }
        r.at = ixfr_reader::step::done;
        return 1;
    case ixfr_reader::step::del:
        if (soa) {
            r.diffs.back().new_soa = rr;
            r.at = ixfr_reader::step::add;
        } else {
            r.diffs.back().del.push_back(rr);
        }
        return 0;
    case ixfr_reader::step::add:
        if (!soa) {
            r.diffs.back().add.push_back(rr);
            return 0;
        }
        // The server's serial alone does not end the answer: the last difference must also lead to
        // it. If that difference ended at 6, an SOA 7 here opens another one, and ixfr_result then
        // refuses the chain because it had reached 6, not 7.
        if (serial == r.serial && zone_diff_to(r.diffs.back()) == r.serial) {
            r.at = ixfr_reader::step::done;
            return 1;
        }
        r.diffs.emplace_back();
        r.diffs.back().old_soa = rr;
        r.at = ixfr_reader::step::del;
        return 0;
    case ixfr_reader::step::done:
        break;
    }
    *why = "records after the end";
    return -1;
}

// Only the opening SOA has been taken, as when a server has nothing newer to send.
bool ixfr_soa_alone(const ixfr_reader& r) { return r.at == ixfr_reader::step::second; }

// Needs a reader that has reached its end. On -1 soa may be set and records partly changed, so
// both are to be used only after 0.
int ixfr_result(const ixfr_reader& r, const xfer_copy& copy, std::vector<wire_record>& records,
                wire_record& soa, const char** why)
{
    if (r.at != ixfr_reader::step::done) {
        *why = "the answer is not complete";
        return -1;
    }
    soa = r.soa;
    if (r.axfr) {
        records = r.zone;
        rr_set_sort(records);
        return 0;
    }
    uint32_t at = 0;
    if (!copy.held || !wire_soa_serial(copy.soa, &at)) {
        *why = "no copy to apply differences to";
        return -1;
    }
    records = copy.records;
    for (const zone_diff& d : r.diffs) {
        // The differences must form a chain. From a copy at 5, a step from 5 to 6 moves at to 6,
        // so the next must start at 6; one starting at 7 is refused, since the changes between are
        // missing.
        if (zone_diff_from(d) != at) {
            *why = "a difference does not start at the serial reached";
            return -1;
        }
        if (rr_set_apply(records, d.del, d.add) != 0) {
            *why = "a deleted record is not in the copy";
            return -1;
        }
        at = zone_diff_to(d);
    }
    if (at != r.serial) {
        *why = "the differences do not end at the server's serial";
        return -1;
    }
    return 0;
}

namespace {

// One record as a master-file line, appended to out.
bool record_line(const wire_record& rec, std::string& out)
{
    // A zeroed header stands before the record, because the name and rdata readers work with
    // offsets into a whole message.
    std::string m(DNS_HEADER_SIZE, '\0');
    m += rec;
    const auto* msg = reinterpret_cast<const uint8_t*>(m.data());
    char name[DNS_NAME_TEXT_MAX];
    char owner[4 * DNS_NAME_TEXT_MAX];
    msg_cursor c(std::span<const uint8_t>(msg, m.size()), DNS_HEADER_SIZE);
    if (c.name(name, sizeof name) < 0 || name_presentation(name, owner, sizeof owner) < 0)
        return false;
    const std::span<const uint8_t> rdata = wire_rr_rdata(rec);
    const size_t rdoff = m.size() - rdata.size();
    std::vector<char> text(4 * rdata.size() + 64);
    if (rdata_text(wire_rr_type(rec), msg, m.size(), rdoff, rdata.size(), text.data(), text.size()) < 0)
        return false;
    char head[64];
    std::snprintf(head, sizeof head, " %lu %s %s ", (unsigned long)wire_rr_ttl(rec),
                  class_name(wire_rr_class(rec)), type_name(wire_rr_type(rec)));
    // Appended only once both conversions have succeeded, so a failure leaves no part of a line in
    // out.
    out += owner;
    out += head;
    out += text.data();
    out += '\n';
    return true;
}

}  // namespace

// Writes the records in the order of an IXFR answer, with the server's SOA first and last. A full
// transfer has no differences and gives false; whenever the result is false, out is empty.
bool differences_text(const ixfr_reader& r, std::string& out)
{
    out.clear();
    char name[DNS_NAME_TEXT_MAX];
    char origin[4 * DNS_NAME_TEXT_MAX];
    msg_cursor o(bytes_of(r.origin));
    if (r.axfr || o.name(name, sizeof name) < 0 || name_presentation(name, origin, sizeof origin) < 0)
        return false;
    out += "$ORIGIN ";
    out += origin;
    out += '\n';
    bool ok = record_line(r.soa, out);
    for (const zone_diff& d : r.diffs) {
        ok = ok && record_line(d.old_soa, out);
        for (size_t i = 0; ok && i < d.del.size(); i++)
            ok = record_line(d.del[i], out);
        ok = ok && record_line(d.new_soa, out);
        for (size_t i = 0; ok && i < d.add.size(); i++)
            ok = record_line(d.add[i], out);
    }
    ok = ok && record_line(r.soa, out);
    if (!ok)
        out.clear();
    return ok;
}

int write_zone(xfer_state& xs, const wire_record& soa, const std::vector<wire_record>& records)
{
    xs.records.clear();
    std::string m;
    // print_output is handed a message and an offset, so each record is set behind a zeroed header
    // and the offset just after it is passed.
    auto put = [&](const wire_record& rr) {
        m.assign(DNS_HEADER_SIZE, '\0');
        m += rr;
        return print_output(xs, reinterpret_cast<uint8_t*>(m.data()), int(m.size()), DNS_HEADER_SIZE);
    };
    int n = put(soa);
    for (size_t i = 0; n >= 0 && i < records.size(); i++)
        n = put(records[i]);
    if (n >= 0)
        n = put(soa);
    if (n < 0)
        return n;
    // Filled only after every print succeeded, with the SOA in front, where copy_save looks for
    // it; the closing SOA is printed but not kept.
    xs.records.reserve(records.size() + 1);
    xs.records.push_back(soa);
    xs.records.insert(xs.records.end(), records.begin(), records.end());
    return 0;
}
