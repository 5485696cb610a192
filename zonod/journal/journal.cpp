// The journal of a zone's differences: its file form, its bound, and the
// histories of the zones the server serves.
#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compat/own_file.h"
#include "compat/syslog.h"
#include "resolver/wire.h"

namespace {

// Four chars with no terminating zero, so sizeof gives exactly the bytes written and compared.
constexpr char MAGIC[4] = {'Z', 'J', 'N', 'L'};
constexpr char TRAILER[4] = {'Z', 'E', 'N', 'D'};
// A record in the file: its length, and at least a root owner and the fixed part.
constexpr size_t RECORD_MIN = 2 + 1 + DNS_RR_FIXED;

// High byte first: 0x0102 goes out as 01 02. put32 builds on this, so the whole file is big-endian
// whatever the host.
void put16(std::string& out, uint16_t v)
{
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

void put32(std::string& out, uint32_t v)
{
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v));
}

// Whether rr is an SOA of the journal's zone and class.
bool zone_soa(const zone_journal& j, const wire_record& rr)
{
    uint32_t serial;
    const std::span<const uint8_t> origin(reinterpret_cast<const uint8_t*>(j.origin.data()),
                                          j.origin.size());
    // The serial read here is dropped; only whether it could be read counts.
    return wire_soa_serial(rr, &serial) && wire_rr_class(rr) == j.cls &&
           wire_rr_owner_is(rr, origin);
}

// Walks the labels by their length bytes and accepts the name only if the root label is its very
// last byte. For 03 c o m 00, p goes from 0 to 4, reads the zero, becomes 5 and equals the size.
// An empty name, a label running past the end and bytes after the root label all give false.
bool valid_origin(std::span<const uint8_t> name)
{
    size_t p = 0;
    while (p < name.size()) {
        const uint8_t c = name[p];
        // A length byte with any pointer bit set is refused, so the stored name is uncompressed.
        if ((c & DNS_POINTER_MASK) != 0)
            return false;
        p += size_t(c) + 1;
        if (c == 0)
            return p == name.size();
    }
    return false;
}

// zone_history by slot; grown as slots are seen.
std::vector<zone_history>& histories()
{
    static std::vector<zone_history> h;
    return h;
}

// A record starts with its owner, so this prefix of the SOA is the zone's name in wire form.
std::string wire_origin(const wire_record& soa) { return soa.substr(0, wire_rr_owner_len(soa)); }

// Rewrites the whole file from memory. A failure leaves the history in memory as it was, and only
// the first of a run of failures is logged; a success arms the message again.
void save(zone_history& h)
{
    if (h.path.empty())
        return;
    if (journal_write_file(h.path.c_str(), h.journal) == 0) {
        h.write_failed = false;
        return;
    }
    if (!h.write_failed)
        syslog(LOG_WARNING, "journal %s of zone \"%s\" not written: %s", h.path.c_str(),
               h.name.c_str(), own_file_strerror(errno));
    h.write_failed = true;
}

// The first version of a slot: the file's journal when it leads to it.
void adopt_file(zone_history& h, uint32_t serial)
{
    if (h.path.empty())
        return;
    zone_journal j;
    const char* why = nullptr;
    int r = journal_read_file(h.path.c_str(), j, &why);
    if (r == 1)
        return;
    // The zone's own name is taken from h.soa, so the caller must have set it, along with the
    // class and origin. A mismatch is turned into r = -1 to share the log line below.
    if (r == 0 && (j.cls != h.journal.cls || j.origin.size() != h.journal.origin.size() ||
                   !wire_rr_owner_is(h.soa, {reinterpret_cast<const uint8_t*>(j.origin.data()),
                                             j.origin.size()}))) {
        why = "it is another zone's";
        r = -1;
    }
    if (r != 0) {
        syslog(LOG_WARNING, "journal %s of zone \"%s\" discarded: %s", h.path.c_str(),
               h.name.c_str(), why);
        return;
    }
    // The serial alone is not enough: a zone edited without raising its serial would otherwise get
    // differences that lead to other records than those loaded.
    if (j.serial != serial || j.hash != h.hash) {
        syslog(LOG_WARNING,
               "journal %s of zone \"%s\" discarded: it leads to serial %lu%s, the zone as "
               "loaded has serial %lu",
               h.path.c_str(), h.name.c_str(), (unsigned long)j.serial,
               j.serial == serial ? " with other records" : "", (unsigned long)serial);
        return;
    }
    // Only the differences and their size are taken over; origin, class, serial and hash were
    // already set from the loaded zone and have just been found to agree.
    h.journal.diffs = std::move(j.diffs);
    h.journal.bytes = j.bytes;
    if (!h.journal.diffs.empty())
        syslog(LOG_INFO, "journal %s of zone \"%s\": %zu differences from serial %lu",
               h.path.c_str(), h.name.c_str(), h.journal.diffs.size(),
               (unsigned long)zone_diff_from(h.journal.diffs.front()));
}

}  // namespace

void journal_encode(const zone_journal& j, std::string& out)
{
    out.clear();
    // Only an estimate to save reallocations: the fixed fields and trailer take 30 bytes plus the
    // name, and each difference adds 8 bytes of counts. The string still grows if this falls
    // short.
    out.reserve(j.bytes + 64 + 16 * j.diffs.size());
    out.append(MAGIC, sizeof MAGIC);
    out.push_back(char(JOURNAL_VERSION));
    out.push_back(0);
    put16(out, j.cls);
    put32(out, j.serial);
    put32(out, uint32_t(j.hash >> 32));
    put32(out, uint32_t(j.hash));
    put16(out, uint16_t(j.origin.size()));
    out += j.origin;
    put32(out, uint32_t(j.diffs.size()));
    for (const zone_diff& d : j.diffs) {
        // Both counts come before the records so that journal_decode can check them against the
        // bytes left before it allocates.
        put32(out, uint32_t(d.del.size()));
        put32(out, uint32_t(d.add.size()));
        wire_rr_append(out, d.old_soa);
        for (const wire_record& rr : d.del)
            wire_rr_append(out, rr);
        wire_rr_append(out, d.new_soa);
        for (const wire_record& rr : d.add)
            wire_rr_append(out, rr);
    }
    out.append(TRAILER, sizeof TRAILER);
}

int journal_decode(std::span<const uint8_t> data, zone_journal& out, const char** why)
{
    // Cleared first and then filled step by step, so after -1 it may hold part of a journal; use
    // it only when 0 is returned.
    out = zone_journal{};
    msg_cursor c(data);
    std::span<const uint8_t> magic = c.bytes(sizeof MAGIC);
    if (c.err() || std::memcmp(magic.data(), MAGIC, sizeof MAGIC) != 0) {
        *why = "not a journal";
        return -1;
    }
    const uint8_t version = c.u8();
    const uint8_t reserved = c.u8();  // written as zero; anything else is another format
    if (c.err() || version != JOURNAL_VERSION || reserved != 0) {
        *why = "unknown version";
        return -1;
    }
    out.cls = c.u16();
    out.serial = c.u32();
    out.hash = uint64_t(c.u32()) << 32;
    out.hash |= c.u32();
    const uint16_t olen = c.u16();
    std::span<const uint8_t> origin = c.bytes(olen);
    if (c.err() || !valid_origin(origin)) {
        *why = "bad zone name";
        return -1;
    }
    out.origin.assign(reinterpret_cast<const char*>(origin.data()), origin.size());
    const uint32_t count = c.u32();
    // The smallest difference is two counts (8 bytes) and two SOAs of at least RECORD_MIN each. A
    // count that cannot fit in the rest of the data is refused before the loop.
    if (c.err() || count > c.remaining() / (2 * RECORD_MIN + 8)) {
        *why = "truncated";
        return -1;
    }
    for (uint32_t i = 0; i < count; i++) {
        zone_diff d;
        const uint32_t ndel = c.u32();
        const uint32_t nadd = c.u32();
        // Bounds the two resize calls below by the size of the file. Each count is checked by
        // itself; if only their sum is too large, reading the records fails instead.
        if (c.err() || ndel > c.remaining() / RECORD_MIN || nadd > c.remaining() / RECORD_MIN) {
            *why = "truncated";
            return -1;
        }
        // The first failure makes ok false and skips the remaining reads. zone_soa compares with
        // out.origin and out.cls, which is why the head is decoded before the differences.
        bool ok = wire_rr_read(c, d.old_soa) && zone_soa(out, d.old_soa);
        d.del.resize(ndel);
        for (uint32_t k = 0; ok && k < ndel; k++)
            ok = wire_rr_read(c, d.del[k]);
        ok = ok && wire_rr_read(c, d.new_soa) && zone_soa(out, d.new_soa);
        d.add.resize(nadd);
        for (uint32_t k = 0; ok && k < nadd; k++)
            ok = wire_rr_read(c, d.add[k]);
        if (!ok) {
            *why = "bad record";
            return -1;
        }
        // Each difference must change the serial and start where the one before it ended: 5 to 7
        // may be followed by 7 to 9, but not by 8 to 9.
        const uint32_t from = zone_diff_from(d);
        if (from == zone_diff_to(d) ||
            (!out.diffs.empty() && zone_diff_to(out.diffs.back()) != from)) {
            *why = "differences out of order";
            return -1;
        }
        // The total is not stored in the file; it is rebuilt here with the same measure that
        // journal_append and journal_trim use.
        out.bytes += zone_diff_bytes(d);
        out.diffs.push_back(std::move(d));
    }
    std::span<const uint8_t> trailer = c.bytes(sizeof TRAILER);
    if (c.err() || std::memcmp(trailer.data(), TRAILER, sizeof TRAILER) != 0) {
        *why = "truncated";
        return -1;
    }
    if (c.remaining() != 0) {
        *why = "bytes after the end";
        return -1;
    }
    // A journal without differences passes with any serial in its head; adopt_file compares that
    // serial with the zone's.
    if (!out.diffs.empty() && zone_diff_to(out.diffs.back()) != out.serial) {
        *why = "differences do not end at its serial";
        return -1;
    }
    return 0;
}

int journal_write_file(const char* path, const zone_journal& j)
{
    std::string data;
    journal_encode(j, data);
    // Not synced: the reader checks the whole file, and a journal lost in
    // a crash costs the secondaries one whole transfer each.
    return own_file_replace(path, data.data(), data.size(), false);
}

int journal_read_file(const char* path, zone_journal& out, const char** why)
{
    // With O_NOFOLLOW a symbolic link as the last part of path makes open fail, which is reported
    // as -1. O_CLOEXEC keeps the descriptor out of programs the server executes.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No file is the normal state of a zone without a journal yet, so why is not set.
        if (errno == ENOENT)
            return 1;
        *why = own_file_strerror(errno);
        return -1;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = own_file_strerror(errno);
            // The error text is taken before close, which may change errno.
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        data.append(buf, size_t(n));
    }
    close(fd);
    return journal_decode({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, out, why);
}

// The differences from the returned index to the end lead together to j.serial. With 5 to 7 and 7
// to 9, from 7 gives 1, while 9, the current serial, gives -1.
int journal_find(const zone_journal& j, uint32_t from)
{
    for (size_t i = 0; i < j.diffs.size(); i++)
        if (zone_diff_from(j.diffs[i]) == from)
            return int(i);
    return -1;
}

// Drops from the front only, so the rest still follow each other and end at j.serial. With sizes
// 400, 500 and 300 and a limit of 1000, the first goes and 800 remain. A single difference above
// the limit leaves the journal empty.
void journal_trim(zone_journal& j, size_t limit)
{
    while (!j.diffs.empty() && j.bytes > limit) {
        j.bytes -= zone_diff_bytes(j.diffs.front());
        j.diffs.pop_front();
    }
}

void journal_append(zone_journal& j, zone_diff d, uint64_t hash, size_t limit)
{
    // Serial and size are read from d before it is moved away. That d starts at the old j.serial
    // is up to the caller and not checked here.
    j.serial = zone_diff_to(d);
    j.hash = hash;
    j.bytes += zone_diff_bytes(d);
    j.diffs.push_back(std::move(d));
    journal_trim(j, limit);
}

// The pointer goes into the vector: journal_take_version may move the elements when it grows for a
// higher slot, so do not keep it across that call.
zone_history* journal_history(int zone)
{
    std::vector<zone_history>& hs = histories();
    if (zone < 0 || size_t(zone) >= hs.size() || !hs[size_t(zone)].used)
        return nullptr;
    return &hs[size_t(zone)];
}

void journal_forget(int zone)
{
    std::vector<zone_history>& hs = histories();
    // The entry is reset, not erased, because the index is the slot number. With used false, the
    // next version counts as the first and looks at the file again.
    if (zone >= 0 && size_t(zone) < hs.size())
        hs[size_t(zone)] = zone_history{};
}

void journal_take_version(int zone, const char* name, int type, const char* path, uint64_t gen,
                          wire_record soa, std::vector<wire_record> records, size_t limit)
{
    std::vector<zone_history>& hs = histories();
    if (zone < 0)
        return;
    if (size_t(zone) >= hs.size())
        hs.resize(size_t(zone) + 1);
    zone_history& h = hs[size_t(zone)];
    uint32_t serial = 0;
    // Without a readable serial the history kept so far stays as it was, its change mark included.
    if (!wire_soa_serial(soa, &serial))
        return;
    const std::string origin = wire_origin(soa);
    const std::string file = path != nullptr ? path : "";
    const uint64_t hash = rr_set_hash(records);
    // Slots are reused, so the same number may now stand for another zone. A change of type, name,
    // class or file starts a new history instead of computing a difference between unrelated
    // zones.
    const bool fresh = !h.used || h.type != type || h.journal.origin.size() != origin.size() ||
                       !wire_rr_owner_is(h.soa, {reinterpret_cast<const uint8_t*>(origin.data()),
                                                 origin.size()}) ||
                       h.journal.cls != wire_rr_class(soa) || h.path != file;
    if (fresh) {
        h = zone_history{};
        h.used = true;
        h.name = name;
        h.type = type;
        h.path = file;
        h.gen = gen;
        h.soa = std::move(soa);
        h.records = std::move(records);
        h.hash = hash;
        h.journal.origin = origin;
        // Read from h.soa because soa has been moved from by now.
        h.journal.cls = wire_rr_class(h.soa);
        h.journal.serial = serial;
        h.journal.hash = hash;
        // Comes last because it relies on the path, SOA, hash and journal head set above. The file
        // is not written here; that waits for the next changed version.
        adopt_file(h, serial);
        return;
    }
    // Recorded even when the contents turn out unchanged, so that it marks the last look.
    h.gen = gen;
    uint32_t old_serial = 0;
    wire_soa_serial(h.soa, &old_serial);
    if (serial == old_serial && hash == h.hash)
        return;  // loaded again as it was
    if (serial_compare(serial, old_serial) <= 0) {
        syslog(LOG_WARNING,
               "zone \"%s\" went from serial %lu to %lu%s: its journal of differences is emptied",
               h.name.c_str(), (unsigned long)old_serial, (unsigned long)serial,
               serial == old_serial ? " with other records" : "");
        // The old differences cannot lead to this version, so the journal restarts empty at it;
        // save below then replaces the file too.
        h.journal.diffs.clear();
        h.journal.bytes = 0;
        h.journal.serial = serial;
        h.journal.hash = hash;
    } else {
        zone_diff d;
        // Copies, since h.soa and soa are both moved or replaced only below. rr_set_diff likewise
        // needs h.records to still hold the old version. If only the SOA changed, both lists are
        // empty and the difference is still kept.
        d.old_soa = h.soa;
        d.new_soa = soa;
        rr_set_diff(h.records, records, d.del, d.add);
        journal_append(h.journal, std::move(d), hash, limit);
    }
    h.soa = std::move(soa);
    h.records = std::move(records);
    h.hash = hash;
    save(h);
}
