// The denial records of a signed zone in proof order (denial.h): canonical
// name keys, NSEC3 hashing with libcrypto's SHA-1, base32hex, and the
// per-zone indexes rebuilt after each change of the zone.
#include "denial.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "db.h"
#include "db_lock.h"
#include "resolver/wire.h"
#include "zone.h"

// Finds the denial record that matches or covers a name by binary search over sorted byte keys.
// denial_index_get hands out one index per zone slot and rebuilds it when the zone's generation
// differs from the one stored. The build walks the tree below the apex, turns NSEC owner names
// into canonical keys and NSEC3 owner labels into raw hashes, then sorts both lists. Lookup keys
// must come from the same functions, answer_canonical_key for NSEC and denial_index::hash for
// NSEC3, because the comparison is bytewise. An index is not modified once it is in the table.
std::string answer_canonical_key(const uint8_t* wire, int len)
{
    // The label starts, then the labels from the last one back.
    int starts[DNS_NAME_WIRE_MAX];
    int n = 0;
    for (int i = 0; i < len && wire[i] != 0 && n < DNS_NAME_WIRE_MAX; i += 1 + wire[i])
        starts[n++] = i;
    std::string key;
    key.reserve(size_t(len) + 8);
    for (int l = n - 1; l >= 0; l--) {
        const uint8_t* p = wire + starts[l];
        for (int i = 1; i <= p[0] && starts[l] + i < len; i++) {
            // Bytes 0 and 1 are escaped so that 0 can end a label: a label
            // that is a prefix of another sorts first, as it must.
            uint8_t c = ascii_lower(p[i]);
            if (c <= 1) {
                // Byte 0 becomes 1,1 and byte 1 becomes 1,2: both stay above the terminator 0 and
                // below byte 2, so the order of the original bytes is kept.
                key.push_back('\x01');
                key.push_back(char(c + 1));
            } else {
                key.push_back(char(c));
            }
        }
        key.push_back('\0');
    }
    return key;
}

std::string answer_canonical_key_text(const char* name)
{
    uint8_t wire[DNS_NAME_WIRE_MAX];
    int len = dn_comp(name, wire, sizeof wire, nullptr, nullptr);
    if (len <= 0)
        return {};
    return answer_canonical_key(wire, len);
}

void answer_nsec3_hash(const uint8_t* wire, int len, const uint8_t* salt, int saltlen, int iterations,
                       uint8_t* out)
{
    // The cap keeps the longest name plus the salt within buf.
    if (saltlen > 255)
        saltlen = 255;
    uint8_t lower[DNS_NAME_WIRE_MAX];
    if (len > DNS_NAME_WIRE_MAX)
        len = DNS_NAME_WIRE_MAX;
    // Only the label bytes are folded, never the length bytes.
    memcpy(lower, wire, size_t(len));
    for (int i = 0; i < len && lower[i] != 0; i += 1 + lower[i])
        for (int j = 1; j <= lower[i] && i + j < len; j++)
            lower[i + j] = ascii_lower(lower[i + j]);
    // H(name | salt), then iterations times H(hash | salt).
    uint8_t buf[DNS_NAME_WIRE_MAX + 256];
    memcpy(buf, lower, size_t(len));
    memcpy(buf + len, salt, size_t(saltlen));
    SHA1(buf, size_t(len) + size_t(saltlen), out);
    // The first digest covered name and salt, so the salt now moves to just behind the 20 hash
    // bytes. Each round then replaces only the hash in front of it; with 0 iterations the first
    // digest is the result.
    memcpy(buf + NSEC3_HASH_LEN, salt, size_t(saltlen));
    for (int k = 0; k < iterations; k++) {
        memcpy(buf, out, NSEC3_HASH_LEN);
        SHA1(buf, size_t(NSEC3_HASH_LEN) + size_t(saltlen), out);
    }
}

int answer_base32hex_decode(const char* text, int len, uint8_t* out, int room)
{
    uint32_t bits = 0;
    int nbits = 0;
    int n = 0;
    for (int i = 0; i < len; i++) {
        char c = text[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'v')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'V')
            v = c - 'A' + 10;
        else
            return -1;
        // For "vg" the values 31 and 16 give 31 * 32 + 16 = 1008 in 10 bits: the byte 1008 >> 2 =
        // 252 goes out and two zero bits remain. "vh" would leave a 1 bit and fail at the end.
        bits = (bits << 5) | uint32_t(v);
        nbits += 5;
        if (nbits >= 8) {
            if (n >= room)
                return -1;
            out[n++] = uint8_t(bits >> (nbits - 8));
            nbits -= 8;
            bits &= (1u << nbits) - 1;
        }
    }
    // Left-over bits must be zero padding.
    if (bits != 0)
        return -1;
    return n;
}

namespace {

bool key_less(const denial_entry& e, const std::string& k) { return e.key < k; }

const denial_entry* match_in(const std::vector<denial_entry>& v, const std::string& key)
{
    auto it = std::lower_bound(v.begin(), v.end(), key, key_less);
    if (it != v.end() && it->key == key)
        return &*it;
    return nullptr;
}

const denial_entry* cover_in(const std::vector<denial_entry>& v, const std::string& key)
{
    if (v.empty())
        return nullptr;
    // With keys b, d and f, looking up e gives d and looking up g gives f, while a wraps round to
    // f. Looking up d itself gives b, so an exact match has to be asked for separately.
    auto it = std::lower_bound(v.begin(), v.end(), key, key_less);
    if (it == v.begin())
        return &v.back();
    return &*(it - 1);
}

// NSEC3 or NSEC3PARAM data: algorithm, flags, iterations, salt.  False when
// too short.
bool nsec3_params(const datum* dp, int* alg, int* iter, std::string* salt)
{
    // The fixed part takes 5 bytes, the last of them the salt length, so the size is tested before
    // that byte is read. A salt of 8 bytes needs 13 in all.
    if (dp->d_size < 5 || dp->d_size < 5 + dp->d_data[4])
        return false;
    *alg = dp->d_data[0];
    *iter = get_u16(dp->d_data + 2);
    salt->assign(reinterpret_cast<const char*>(dp->d_data + 5), dp->d_data[4]);
    return true;
}

// A node in the walked subtree can hold data of another zone, so the zone slot is compared for
// every record.
bool zone_record(const datum* dp, int zone, int type)
{
    return dp->d_type == type && dp->d_zone == zone && dp->d_rcode == 0;
}

void build(denial_index& ix, namebuf* apex)
{
    int zone = ix.zone;
    for (datum* dp = apex->data; dp != nullptr; dp = dp->d_next) {
        int alg = 0;
        // A record with another algorithm still writes its values into ix, but has_nsec3 stays
        // false and the first usable NSEC3 record overwrites them.
        if (zone_record(dp, zone, T_NSEC3PARAM) && nsec3_params(dp, &alg, &ix.iterations, &ix.salt) &&
            alg == NSEC3_HASH_SHA1) {
            ix.has_nsec3 = true;
            break;
        }
    }
    // Depth first over the zone's subtree; the stack holds nodes still to
    // visit (every node is visited once, so it is bounded by the tree).
    std::vector<namebuf*> todo{apex};
    std::vector<std::pair<std::string, namebuf*>> hashed;  // NSEC3 owners, checked below
    char name[DNS_NAME_TEXT_MAX];
    while (!todo.empty()) {
        namebuf* np = todo.back();
        todo.pop_back();
        if (np->children != nullptr)
            for (int32_t b = 0; b < np->children->size; b++)
                for (namebuf* c = np->children->buckets[b]; c != nullptr; c = c->next)
                    todo.push_back(c);
        for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
            if (zone_record(dp, zone, T_NSEC)) {
                getname(np, name, sizeof name);
                std::string key = answer_canonical_key_text(name);
                if (!key.empty())
                    ix.nsec.push_back({key, name});
                break;
            }
            if (zone_record(dp, zone, T_NSEC3)) {
                int alg = 0, iter = 0;
                std::string salt;
                if (!nsec3_params(dp, &alg, &iter, &salt) || alg != NSEC3_HASH_SHA1)
                    continue;
                if (!ix.has_nsec3) {
                    ix.has_nsec3 = true;
                    ix.iterations = iter;
                    ix.salt = salt;
                }
                // Records of a chain with other parameters are passed over, not the whole node: a
                // later record here may still belong to the chosen chain.
                if (iter != ix.iterations || salt != ix.salt)
                    continue;
                uint8_t h[NSEC3_HASH_LEN + 8];
                // A hash label has 32 characters, 32 * 5 = 160 bits or 20 bytes.
                if (answer_base32hex_decode(np->label, np->label_len, h, sizeof h) != NSEC3_HASH_LEN)
                    continue;
                getname(np, name, sizeof name);
                // The length is passed explicitly because a hash may contain zero bytes.
                ix.nsec3.push_back({std::string(reinterpret_cast<char*>(h), NSEC3_HASH_LEN), name});
                break;
            }
        }
    }
    // The walk meets nodes in no useful order, and the binary searches rely on this sort.
    auto by_key = [](const denial_entry& a, const denial_entry& b) { return a.key < b.key; };
    std::sort(ix.nsec.begin(), ix.nsec.end(), by_key);
    std::sort(ix.nsec3.begin(), ix.nsec3.end(), by_key);
}

// Built indexes by zone slot.  Guarded by table_lock.
std::mutex table_lock;
std::vector<std::shared_ptr<const denial_index>> built;

}  // namespace

const denial_entry* denial_index::nsec_match(const std::string& key) const
{
    return match_in(nsec, key);
}
const denial_entry* denial_index::nsec3_match(const std::string& h) const
{
    return match_in(nsec3, h);
}
const denial_entry* denial_index::nsec_cover(const std::string& key) const
{
    return cover_in(nsec, key);
}
const denial_entry* denial_index::nsec3_cover(const std::string& h) const
{
    return cover_in(nsec3, h);
}

std::string denial_index::hash(const uint8_t* wire, int len) const
{
    uint8_t h[NSEC3_HASH_LEN];
    answer_nsec3_hash(wire, len, reinterpret_cast<const uint8_t*>(salt.data()), int(salt.size()),
                      iterations, h);
    return std::string(reinterpret_cast<char*>(h), NSEC3_HASH_LEN);
}

std::shared_ptr<const denial_index> denial_index_get(int zone, namebuf* apex)
{
    // Read before the build, so that a change arriving meanwhile leaves the index with an older
    // generation and the next call rebuilds it.
    uint64_t gen = db_zone_gen(zone);
    std::lock_guard<std::mutex> g(table_lock);
    if (zone < 0)
        zone = 0;
    if (size_t(zone) >= built.size())
        built.resize(size_t(zone) + 1);
    std::shared_ptr<const denial_index>& slot = built[size_t(zone)];
    // Generation 0 never counts as current, so such an index is rebuilt on each call.
    if (slot != nullptr && slot->gen == gen && gen != 0)
        return slot;
    auto ix = std::make_shared<denial_index>();
    ix->zone = zone;
    ix->gen = gen;
    if (apex != nullptr)
        build(*ix, apex);
    // This drops only the table's reference; a caller still using the previous index keeps it
    // alive.
    slot = ix;
    return slot;
}

void denial_index_reset()
{
    std::lock_guard<std::mutex> g(table_lock);
    built.clear();
}
