// Records in uncompressed wire form and the sets and differences made of
// them.
#include "resolver/rr_wire.h"

#include <algorithm>
#include <cstring>

#include "resolver/rrtype.h"
#include "resolver/wire.h"

namespace {

const uint8_t* bytes_of(const wire_record& rr) { return reinterpret_cast<const uint8_t*>(rr.data()); }

// Appends the data of a record of type (all of the slice d) to out with
// its names uncompressed.  False when the data does not have the type's
// layout.
bool take_rdata(msg_cursor& d, int type, std::string& out)
{
    const rr_field* fields = rr_fields(type);
    // A type without names needs no expansion, so its data is copied whole and its layout is not
    // checked; the field walk further down is for types that hold a name.
    bool names = false;
    for (const rr_field* f = fields; f->kind != rr_kind::end; f++)
        names = names || f->kind == rr_kind::name;
    auto copy = [&d, &out](size_t n) {
        const std::span<const uint8_t> b = d.bytes(n);
        out.append(reinterpret_cast<const char*>(b.data()), b.size());
    };
    if (!names) {
        copy(d.remaining());
        return !d.err();
    }
    for (const rr_field* f = fields; f->kind != rr_kind::end && !d.err(); f++) {
        switch (f->kind) {
        case rr_kind::name:
            d.wire_name(out);
            break;
        case rr_kind::u8:
            copy(1);
            break;
        case rr_kind::u16:
        case rr_kind::type:
            copy(2);
            break;
        case rr_kind::u32:
        case rr_kind::time:
        case rr_kind::ipv4:
            copy(4);
            break;
        case rr_kind::ipv6:
            copy(16);
            break;
        case rr_kind::str:
        case rr_kind::tag:
        case rr_kind::hex_len:
        case rr_kind::b32_len: {
            // A length octet and that many bytes.
            msg_cursor peek = d;
            // peek is a copy, so reading the length through it leaves d at the length octet, and
            // both are then copied together: a length of 5 moves 6 bytes.
            copy(size_t(peek.u8()) + 1);
            break;
        }
        // These kinds have no length of their own and run to the end, so such a field has to be
        // the last in its layout.
        default:  // the rest of the data
            copy(d.remaining());
            break;
        }
    }
    // Bytes left over after the last field mean that the data does not fit the type.
    return !d.err() && d.remaining() == 0;
}

int owner_compare(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen)
{
    // Length octets pass through the folding too, but a label has at most 63 bytes, below 'A' at
    // 65, so they are not changed. The order goes by bytes from the left: an owner starting 1 'b'
    // comes before one starting 2 'a' 'a'.
    const size_t n = std::min(alen, blen);
    for (size_t i = 0; i < n; i++) {
        const int ca = ascii_lower(a[i]);
        const int cb = ascii_lower(b[i]);
        if (ca != cb)
            return ca - cb;
    }
    return alen < blen ? -1 : alen > blen ? 1
                                          : 0;
}

bool less_with_ttl(const wire_record& a, const wire_record& b) { return wire_rr_compare(a, b, true) < 0; }
bool less_no_ttl(const wire_record& a, const wire_record& b) { return wire_rr_compare(a, b, false) < 0; }

}  // namespace

// Stores the record at c as owner, fixed bytes and data, with the names written out in full. On
// failure c is in error and out may hold part of a record.
bool wire_rr_take(msg_cursor& c, wire_record& out)
{
    out.clear();
    c.wire_name(out);
    rr_head h;
    const std::span<const uint8_t> fixed = c.bytes(DNS_RR_FIXED);
    msg_cursor head(fixed);
    head.rr_fixed(&h);
    msg_cursor d = c.slice(h.rdlen);
    if (c.err())
        return false;
    out.append(reinterpret_cast<const char*>(fixed.data()), fixed.size());
    const size_t rdstart = out.size();
    if (!take_rdata(d, h.type, out) || out.size() - rdstart > 0xFFFF) {
        c.fail();
        return false;
    }
    // RDLENGTH is the last two of the fixed bytes and still has the length from the message. MX
    // data of 4 bytes, a preference and a pointer to mail.example, grows to 2 + 14 = 16.
    put_u16(uint16_t(out.size() - rdstart), reinterpret_cast<uint8_t*>(out.data()) + rdstart - 2);
    return true;
}

// Walks the owner label by label to its root byte, refusing compression pointers and names over
// the limit, then asks that RDLENGTH match exactly what remains. The accessors below read at
// offsets without bounds checks and rely on this form.
bool wire_rr_valid(std::span<const uint8_t> rr)
{
    size_t p = 0;
    for (;;) {
        if (p >= rr.size() || (rr[p] & DNS_POINTER_MASK) != 0)
            return false;
        const size_t c = rr[p];
        p += c + 1;
        if (p > size_t(DNS_NAME_WIRE_MAX) || p > rr.size())
            return false;
        if (c == 0)
            break;
    }
    if (rr.size() - p < size_t(DNS_RR_FIXED))
        return false;
    return rr.size() - p - DNS_RR_FIXED == get_u16(rr.data() + p + 8);
}

void wire_rr_append(std::string& out, const wire_record& rr)
{
    out.push_back(char(rr.size() >> 8));
    out.push_back(char(rr.size()));
    out += rr;
}

// rr is assigned after both checks, so a failed read leaves it as it was.
bool wire_rr_read(msg_cursor& c, wire_record& rr)
{
    const uint16_t n = c.u16();
    const std::span<const uint8_t> b = c.bytes(n);
    if (c.err() || !wire_rr_valid(b))
        return false;
    rr.assign(reinterpret_cast<const char*>(b.data()), b.size());
    return true;
}

// The length includes the closing root byte: the owner 1 'a' 0 has 3.
size_t wire_rr_owner_len(const wire_record& rr)
{
    size_t p = 0;
    while (p < rr.size() && rr[p] != 0)
        p += size_t(uint8_t(rr[p])) + 1;
    return p + 1;
}

uint16_t wire_rr_type(const wire_record& rr) { return get_u16(bytes_of(rr) + wire_rr_owner_len(rr)); }
uint16_t wire_rr_class(const wire_record& rr)
{
    return get_u16(bytes_of(rr) + wire_rr_owner_len(rr) + 2);
}
uint32_t wire_rr_ttl(const wire_record& rr) { return get_u32(bytes_of(rr) + wire_rr_owner_len(rr) + 4); }

// The span points into rr and must not be used once rr is changed or destroyed.
std::span<const uint8_t> wire_rr_rdata(const wire_record& rr)
{
    const size_t at = wire_rr_owner_len(rr) + DNS_RR_FIXED;
    return {bytes_of(rr) + at, rr.size() - at};
}

bool wire_soa_serial(const wire_record& rr, uint32_t* serial)
{
    if (!wire_rr_valid({bytes_of(rr), rr.size()}) || wire_rr_type(rr) != T_SOA)
        return false;
    const std::span<const uint8_t> d = wire_rr_rdata(rr);
    // Two names come before the five 32-bit numbers of an SOA, hence the 20 bytes asked for; the
    // serial is the first of the five. It is not written on failure.
    const int m = name_skip(d.data(), d.data() + d.size());
    if (m <= 0)
        return false;
    const int r = name_skip(d.data() + m, d.data() + d.size());
    if (r <= 0 || d.size() - size_t(m + r) < 20)
        return false;
    *serial = get_u32(d.data() + m + r);
    return true;
}

bool wire_rr_owner_is(const wire_record& rr, std::span<const uint8_t> origin)
{
    return owner_compare(bytes_of(rr), wire_rr_owner_len(rr), origin.data(), origin.size()) == 0;
}

// Orders by owner, type, class, data and last, if asked, TTL. Since TTL comes last, a set sorted
// with it is also sorted without it, which the search in rr_set_apply and the duplicate removal in
// rr_set_sort need. Letter case counts in the data, even in names there, but not in the owner.
int wire_rr_compare(const wire_record& a, const wire_record& b, bool with_ttl)
{
    const size_t ao = wire_rr_owner_len(a);
    const size_t bo = wire_rr_owner_len(b);
    int c = owner_compare(bytes_of(a), ao, bytes_of(b), bo);
    if (c != 0)
        return c;
    const uint8_t* af = bytes_of(a) + ao;
    const uint8_t* bf = bytes_of(b) + bo;
    // TYPE and CLASS, then the data.
    c = std::memcmp(af, bf, 4);
    if (c != 0)
        return c;
    const size_t al = a.size() - ao - DNS_RR_FIXED;
    const size_t bl = b.size() - bo - DNS_RR_FIXED;
    c = std::memcmp(af + DNS_RR_FIXED, bf + DNS_RR_FIXED, std::min(al, bl));
    if (c != 0)
        return c;
    if (al != bl)
        return al < bl ? -1 : 1;
    if (!with_ttl)
        return 0;
    const uint32_t at = get_u32(af + 4);
    const uint32_t bt = get_u32(bf + 4);
    return at < bt ? -1 : at > bt ? 1
                                  : 0;
}

void rr_set_sort(std::vector<wire_record>& set)
{
    // Sorted through the first eight bytes of each owner folded to lower
    // case, packed big-endian (they order as the owners do: wire names are
    // prefix-free, so padding a short one with zeros cannot change its
    // place), and the whole comparison only where those are equal: most
    // comparisons of a large zone then cost one integer compare.
    if (std::is_sorted(set.begin(), set.end(), less_with_ttl)) {
        // Records that differ in TTL alone are neighbours now, lowest TTL first, and unique keeps
        // the first: of 300 and 600 the 300 stays.
        set.erase(std::unique(set.begin(), set.end(),
                              [](const wire_record& a, const wire_record& b) {
                                  return wire_rr_compare(a, b, false) == 0;
                              }),
                  set.end());
        return;
    }
    // Sorting swaps these small keys instead of the records, which are then moved once into their
    // final places.
    struct keyed {
        uint64_t prefix;
        size_t index;
    };
    std::vector<keyed> keys(set.size());
    for (size_t i = 0; i < set.size(); i++) {
        // The owner 1 'a' 0 gives the prefix 0x0161000000000000.
        const size_t on = std::min(wire_rr_owner_len(set[i]), size_t(8));
        uint64_t p = 0;
        for (size_t k = 0; k < 8; k++)
            p = p << 8 | (k < on ? ascii_lower(uint8_t(set[i][k])) : 0);
        keys[i] = {p, i};
    }
    std::sort(keys.begin(), keys.end(), [&set](const keyed& a, const keyed& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return wire_rr_compare(set[a.index], set[b.index], true) < 0;
    });
    std::vector<wire_record> ordered;
    ordered.reserve(set.size());
    for (const keyed& k : keys)
        ordered.push_back(std::move(set[k.index]));
    set.swap(ordered);
    set.erase(std::unique(set.begin(), set.end(),
                          [](const wire_record& a, const wire_record& b) {
                              return wire_rr_compare(a, b, false) == 0;
                          }),
              set.end());
}

// Walks both sets side by side, so both have to be in the order of rr_set_sort. TTL takes part: a
// record whose TTL went from 300 to 600 ends up in del with the old value and in add with the new
// one.
void rr_set_diff(const std::vector<wire_record>& old, const std::vector<wire_record>& now,
                 std::vector<wire_record>& del, std::vector<wire_record>& add)
{
    del.clear();
    add.clear();
    size_t i = 0, j = 0;
    while (i < old.size() || j < now.size()) {
        const int c = i == old.size()   ? 1
                      : j == now.size() ? -1
                                        : wire_rr_compare(old[i], now[j], true);
        if (c < 0) {
            del.push_back(old[i++]);
        } else if (c > 0) {
            add.push_back(now[j++]);
        } else {
            i++;
            j++;
        }
    }
}

int rr_set_apply(std::vector<wire_record>& set, const std::vector<wire_record>& del,
                 const std::vector<wire_record>& add)
{
    // Deletions are just marked at first, so positions stay right for the next search, and a
    // record that is not found returns -1 with set untouched.
    std::vector<uint8_t> gone(set.size(), 0);
    for (const wire_record& d : del) {
        // The search needs set to be sorted already. The TTL of a deletion is ignored.
        auto it = std::lower_bound(set.begin(), set.end(), d, less_no_ttl);
        if (it == set.end() || wire_rr_compare(*it, d, false) != 0)
            return -1;
        gone[size_t(it - set.begin())] = 1;
    }
    std::vector<wire_record> adds = add;
    rr_set_sort(adds);
    std::vector<wire_record> out;
    out.reserve(set.size() + adds.size());
    size_t i = 0, j = 0;
    while (i < set.size() || j < adds.size()) {
        if (i < set.size() && gone[i]) {
            i++;
            continue;
        }
        const int c = i == set.size()    ? 1
                      : j == adds.size() ? -1
                                         : wire_rr_compare(set[i], adds[j], false);
        if (c < 0) {
            out.push_back(std::move(set[i++]));
        } else {
            if (c == 0)
                i++;  // the same record with the added one's TTL
            out.push_back(std::move(adds[j++]));
        }
    }
    set.swap(out);
    return 0;
}

// Takes the records in their given order, so equal sets hash alike once both are sorted. Owners
// are folded to lower case to match wire_rr_compare, the length goes first to mark where a record
// ends, and TTLs count. The multiplication wraps modulo 2^64, as unsigned arithmetic does.
uint64_t rr_set_hash(const std::vector<wire_record>& set)
{
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](uint8_t b) {
        h ^= b;
        h *= 0x100000001b3ull;
    };
    for (const wire_record& rr : set) {
        const size_t on = wire_rr_owner_len(rr);
        mix(uint8_t(rr.size() >> 8));
        mix(uint8_t(rr.size()));
        for (size_t i = 0; i < rr.size(); i++)
            mix(i < on ? ascii_lower(uint8_t(rr[i])) : uint8_t(rr[i]));
    }
    return h;
}

size_t rr_set_bytes(const std::vector<wire_record>& set)
{
    size_t n = 0;
    for (const wire_record& rr : set)
        n += rr.size();
    return n;
}

// 0 is returned when the SOA cannot be read, but it is also a possible serial, so it does not
// prove an error.
uint32_t zone_diff_from(const zone_diff& d)
{
    uint32_t s = 0;
    return wire_soa_serial(d.old_soa, &s) ? s : 0;
}

uint32_t zone_diff_to(const zone_diff& d)
{
    uint32_t s = 0;
    return wire_soa_serial(d.new_soa, &s) ? s : 0;
}

// Counts the bytes of the records, not the memory held by strings and vectors.
size_t zone_diff_bytes(const zone_diff& d)
{
    return d.old_soa.size() + d.new_soa.size() + rr_set_bytes(d.del) + rr_set_bytes(d.add);
}
