// TSIG signing and checking (see tsig.h).
#include "resolver/tsig.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "resolver/print.h"

namespace {

// Signs DNS messages with an HMAC record at their end, checks such records, and loads the keys for
// both. Signing gathers the covered bytes in compute_mac and writes the record with put_record;
// tsig_verify finds and parses the record, rebuilds the message as it was signed and runs the same
// compute_mac. Both directions share a tsig_chain, whose last MAC goes into the next one, so calls
// must follow the order of the messages. A chain without a MAC means a request; after that,
// first_answer tells the fully covered first answer from later ones that cover only the timers.
struct alg_row {
    tsig_alg alg;
    const char* name;
};
// Names stand in lower case without a final dot, the form tsig_alg_from_text folds its input to
// before strcmp. An algorithm added here needs a case in digest too, or compute_mac refuses it
// with TSIG_E_BADKEY.
constexpr alg_row algs[] = {
    {tsig_alg::hmac_sha1, "hmac-sha1"},
    {tsig_alg::hmac_sha256, "hmac-sha256"},
    {tsig_alg::hmac_sha512, "hmac-sha512"},
};

const EVP_MD* digest(tsig_alg a)
{
    switch (a) {
    case tsig_alg::hmac_sha1:
        return EVP_sha1();
    case tsig_alg::hmac_sha256:
        return EVP_sha256();
    case tsig_alg::hmac_sha512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// The canonical wire form of a text name (lower case, uncompressed) into
// out; its length, or -1.
int canonical(const char* text, uint8_t* out, int size)
{
    int n = dn_comp(text, out, size, nullptr, nullptr);
    if (n < 0)
        return -1;
    // Hops from length octet to length octet and folds only the bytes between. dn_comp got no
    // pointer table, so no compression pointer can turn up where a length is expected.
    for (int i = 0; i < n;) {
        int l = out[i];
        for (int k = 1; k <= l; k++)
            out[i + k] = ascii_lower(out[i + k]);
        i += l + 1;
        if (l == 0)
            break;
    }
    return n;
}

// Big endian, filled from the last byte backwards; bits above the low 48 are dropped. 0x0102
// becomes 00 00 00 00 01 02.
void put48(uint64_t v, uint8_t* p)
{
    for (int i = 5; i >= 0; i--) {
        p[i] = uint8_t(v & 0xFF);
        v >>= 8;
    }
}

uint64_t get48(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 6; i++)
        v = v << 8 | p[i];
    return v;
}

void append(std::vector<uint8_t>& v, const uint8_t* p, size_t n)
{
    v.insert(v.end(), p, p + n);
}

void append16(std::vector<uint8_t>& v, unsigned x)
{
    uint8_t b[2];
    put_u16(uint16_t(x), b);
    append(v, b, 2);
}

// What the MAC covers, for a message body (with the TSIG left out and
// ARCOUNT already counting without it).
struct mac_input {
    const tsig_key* key;
    // Only read while the MAC is computed. The callers move the chain on themselves, once their
    // own later steps have succeeded.
    const tsig_chain* chain;
    const uint8_t* body;
    size_t body_len;
    uint64_t time_signed;
    uint16_t fudge;
    uint16_t error;
    // Set for the second and later answers of a stream: key name, class, TTL, algorithm, error and
    // other data then stay out of the MAC.
    bool timers_only;
    const uint8_t* other;  // other data (the BADTIME answer's time), other_len bytes
    size_t other_len;
};

// Lays the covered bytes out in one buffer and runs HMAC over it once. Both ends must hash the
// same bytes in the same order, so moving an append breaks agreement with the peer. mac needs room
// for the longest digest; the callers pass EVP_MAX_MD_SIZE bytes.
int compute_mac(const mac_input& in, uint8_t* mac, unsigned* mac_len)
{
    const EVP_MD* md = digest(in.key->alg);
    if (md == nullptr)
        return TSIG_E_BADKEY;
    std::vector<uint8_t> data;
    data.reserve(in.body_len + 256 + in.chain->unsigned_data.size());
    // The previous MAC goes in behind its 16-bit length. A request has no predecessor and gets
    // nothing here, not even a zero length.
    if (in.chain->mac_len > 0) {
        append16(data, unsigned(in.chain->mac_len));
        append(data, in.chain->mac, in.chain->mac_len);
    }
    // Messages of a stream that came without a TSIG since the last signed one are covered by the
    // next MAC, ahead of the message that carries it.
    append(data, in.chain->unsigned_data.data(), in.chain->unsigned_data.size());
    append(data, in.body, in.body_len);
    uint8_t t[8];
    if (!in.timers_only) {
        uint8_t name[DNS_NAME_WIRE_MAX];
        int n = canonical(in.key->name, name, sizeof name);
        if (n < 0)
            return TSIG_E_BADKEY;
        append(data, name, size_t(n));
        // Class ANY and TTL 0 are the same values put_record writes into the record, so both must
        // change together.
        append16(data, C_ANY);
        uint8_t ttl[4] = {0, 0, 0, 0};
        append(data, ttl, 4);
        // This length needs no check: digest has accepted the algorithm, and each one it accepts
        // has an encodable name in algs.
        n = canonical(tsig_alg_text(in.key->alg), name, sizeof name);
        append(data, name, size_t(n));
    }
    put48(in.time_signed, t);
    append(data, t, 6);
    append16(data, in.fudge);
    if (!in.timers_only) {
        append16(data, in.error);
        append16(data, unsigned(in.other_len));
        append(data, in.other, in.other_len);
    }
    if (HMAC(md, in.key->secret, int(in.key->secret_len), data.data(), data.size(), mac, mac_len) ==
        nullptr)
        return TSIG_E_CRYPTO;
    return 0;
}

// Constant-time comparison of two MACs of the same length.
bool same_mac(const uint8_t* a, const uint8_t* b, size_t n)
{
    // Differing bits pile up in d and the loop has no early exit, so its length depends on n alone
    // and not on where the first mismatch is.
    uint8_t d = 0;
    for (size_t i = 0; i < n; i++)
        d |= uint8_t(a[i] ^ b[i]);
    return d == 0;
}

// The fields of a TSIG record.
struct tsig_rr {
    char key[DNS_NAME_TEXT_MAX];
    char alg[DNS_NAME_TEXT_MAX];
    uint64_t time_signed;
    uint16_t fudge;
    // Not owned. After read_tsig this points into the message, so it holds only as long as that
    // buffer is unchanged; when signing it points at the signer's local MAC. The same goes for
    // other.
    const uint8_t* mac;
    size_t mac_len;
    uint16_t orig_id;
    uint16_t error;
    const uint8_t* other;
    size_t other_len;
};

// Reads the TSIG record at msg[at]; it must end the message.
bool read_tsig(const uint8_t* msg, size_t len, size_t at, tsig_rr* out)
{
    msg_cursor c(std::span<const uint8_t>(msg, len), at);
    if (c.name(out->key, sizeof out->key) < 0)
        return false;
    int type = c.u16();
    int cls = c.u16();
    c.u32();
    size_t rdlen = c.u16();
    // One test covers the reads above, since a failed read leaves the cursor's error set. Equality
    // with remaining() is what rules out bytes after the record.
    if (c.err() || type != T_TSIG || cls != C_ANY || rdlen != c.remaining())
        return false;
    // The 10 bytes are time (6), fudge (2) and MAC length (2). get48 reads straight from here()
    // without a bounds check, so the room must be known first.
    if (c.name(out->alg, sizeof out->alg) < 0 || c.remaining() < 10)
        return false;
    out->time_signed = get48(c.here());
    c.skip(6);
    out->fudge = c.u16();
    out->mac_len = c.u16();
    out->mac = c.here();
    if (!c.skip(out->mac_len))
        return false;
    out->orig_id = c.u16();
    out->error = c.u16();
    out->other_len = c.u16();
    out->other = c.here();
    c.skip(out->other_len);
    return !c.err() && c.remaining() == 0;
}

// Appends a TSIG record with the fields of f (its names put in canonical
// form) to the message and counts it in ARCOUNT.
int put_record(uint8_t* msg, size_t len, size_t cap, const tsig_rr& f, size_t* out_len)
{
    uint8_t owner[DNS_NAME_WIRE_MAX], alg[DNS_NAME_WIRE_MAX];
    const int on = canonical(f.key, owner, sizeof owner);
    const int an = canonical(f.alg, alg, sizeof alg);
    if (on < 0 || an < 0)
        return TSIG_E_FORMAT;
    // After the algorithm name come time, fudge, MAC length, MAC, original id, error, other length
    // and other data. With hmac-sha256 the name takes 13 octets and the MAC 32, so without other
    // data this is 13 + 10 + 32 + 6 = 61.
    const size_t rdlen = size_t(an) + 6 + 2 + 2 + f.mac_len + 2 + 2 + 2 + f.other_len;
    const size_t need = size_t(on) + DNS_RR_FIXED + rdlen;
    // cap < len is tested first because the unsigned subtraction would wrap. Nothing has been
    // written to msg yet, so a refusal leaves the message as it was.
    if (cap < len || cap - len < need || rdlen > 0xFFFF)
        return TSIG_E_SPACE;
    uint8_t* p = msg + len;
    memcpy(p, owner, size_t(on));
    p += on;
    put_u16(T_TSIG, p);
    put_u16(C_ANY, p + 2);
    put_u32(0, p + 4);
    put_u16(uint16_t(rdlen), p + 8);
    p += DNS_RR_FIXED;
    memcpy(p, alg, size_t(an));
    p += an;
    put48(f.time_signed, p);
    put_u16(f.fudge, p + 6);
    put_u16(uint16_t(f.mac_len), p + 8);
    p += 10;
    // An error record has a null mac with length 0, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (f.mac_len > 0)
        memcpy(p, f.mac, f.mac_len);
    p += f.mac_len;
    put_u16(f.orig_id, p);
    put_u16(f.error, p + 2);
    put_u16(uint16_t(f.other_len), p + 4);
    if (f.other_len > 0)
        memcpy(p + 6, f.other, f.other_len);
    hdr_set_count(msg, ARSECT, hdr_count(msg, ARSECT) + 1);
    *out_len = len + need;
    return 0;
}

// Signs msg as tsig_sign describes, with the given time, error and other
// data.
int sign_message(uint8_t* msg, size_t len, size_t cap, const tsig_key& key, tsig_chain& chain,
                 uint64_t time_signed, uint16_t error, const uint8_t* other, size_t other_len,
                 size_t* out_len)
{
    if (len < DNS_HEADER_SIZE)
        return TSIG_E_FORMAT;
    // A MAC already in the chain means this message answers something. The first answer is still
    // covered in full; only those after it use the timers alone.
    const bool answer = chain.mac_len > 0;
    mac_input in{&key, &chain, msg, len, time_signed, uint16_t(TSIG_FUDGE), error,
                 answer && !chain.first_answer, other, other_len};
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned mac_len = 0;
    if (int r = compute_mac(in, mac, &mac_len); r != 0)
        return r;

    tsig_rr f{};
    std::snprintf(f.key, sizeof f.key, "%s", key.name);
    std::snprintf(f.alg, sizeof f.alg, "%s", tsig_alg_text(key.alg));
    f.time_signed = time_signed;
    f.fudge = uint16_t(TSIG_FUDGE);
    f.mac = mac;
    f.mac_len = mac_len;
    f.orig_id = get_u16(msg);
    f.error = error;
    f.other = other;
    f.other_len = other_len;
    // The header length was checked on entry, so TSIG_E_FORMAT can here only mean that a name does
    // not encode, which is a fault of the key.
    if (int r = put_record(msg, len, cap, f, out_len); r != 0)
        return r == TSIG_E_FORMAT ? TSIG_E_BADKEY : r;
    // The chain moves on only once the record is in the message. After a failure, such as too
    // small a buffer, the same call can be repeated with the same chain.
    memcpy(chain.mac, mac, mac_len);
    chain.mac_len = mac_len;
    chain.first_answer = !answer;  // after a request comes its first answer
    chain.unsigned_data.clear();
    chain.unsigned_run = 0;
    return 0;
}

}  // namespace

const char* tsig_strerror(int code)
{
    switch (code) {
    case 0:
        return "ok";
    case TSIG_E_FORMAT:
        return "no or malformed TSIG";
    case TSIG_E_BADKEY:
        return "BADKEY";
    case TSIG_E_BADSIG:
        return "BADSIG";
    case TSIG_E_BADTIME:
        return "BADTIME";
    case TSIG_E_SPACE:
        return "no room for TSIG";
    case TSIG_E_PEER:
        return "error reported by the peer";
    default:
        return "HMAC failed";
    }
}

tsig_alg tsig_alg_from_text(const char* text)
{
    char buf[32];
    size_t n = strlen(text);
    // Final dots are dropped and case is folded, so "HMAC-SHA256." finds the row "hmac-sha256".
    // Text of 32 characters or more cannot match and would not fit buf with its NUL.
    while (n > 0 && text[n - 1] == '.')
        n--;
    if (n >= sizeof buf)
        return tsig_alg::none;
    for (size_t i = 0; i < n; i++)
        buf[i] = char(ascii_lower(uint8_t(text[i])));
    buf[n] = '\0';
    for (const alg_row& r : algs)
        if (strcmp(buf, r.name) == 0)
            return r.alg;
    return tsig_alg::none;
}

const char* tsig_alg_text(tsig_alg alg)
{
    for (const alg_row& r : algs)
        if (r.alg == alg)
            return r.name;
    return "";
}

int tsig_key_make(const char* name, const char* alg, const char* secret64, tsig_key* out)
{
    // Built in a local and copied out at the very end, so a failure leaves the caller's key
    // untouched.
    tsig_key k;
    k.alg = tsig_alg_from_text(alg);
    if (k.alg == tsig_alg::none)
        return TSIG_E_BADKEY;
    size_t n = strlen(name);
    while (n > 0 && name[n - 1] == '.')
        n--;
    if (n == 0 || n >= sizeof k.name)
        return TSIG_E_BADKEY;
    for (size_t i = 0; i < n; i++)
        k.name[i] = char(ascii_lower(uint8_t(name[i])));
    k.name[n] = '\0';
    uint8_t wire[DNS_NAME_WIRE_MAX];
    // A trial encoding: it turns away names with empty or overlong labels now, rather than at the
    // first signature.
    if (canonical(k.name, wire, sizeof wire) < 0)
        return TSIG_E_BADKEY;
    int len = base64_decode(secret64, k.secret, sizeof k.secret);
    // Zero is refused along with decoding errors, as an empty secret is no key.
    if (len <= 0)
        return TSIG_E_BADKEY;
    k.secret_len = size_t(len);
    *out = k;
    return 0;
}

void tsig_key_wipe(tsig_key* k)
{
    // explicit_bzero, unlike a plain memset, is not dropped by the optimizer when the memory is
    // not read again.
    explicit_bzero(k->secret, sizeof k->secret);
    k->secret_len = 0;
    k->alg = tsig_alg::none;
    k->name[0] = '\0';
}

int tsig_key_file(const char* path, tsig_key* out)
{
    FILE* f = std::fopen(path, "re");
    if (f == nullptr)
        return -1;
    char line[1024];
    int r = TSIG_E_BADKEY;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char name[DNS_NAME_TEXT_MAX], alg[64], secret[512];
        if (line[0] == ';' || line[0] == '#')
            continue;
        // Lines with fewer than three fields are passed over. The first line with three decides
        // the result, even if its key turns out to be bad.
        if (std::sscanf(line, "%1024s %63s %511s", name, alg, secret) != 3)
            continue;
        r = tsig_key_make(name, alg, secret, out);
        break;
    }
    std::fclose(f);
    std::memset(line, 0, sizeof line);
    return r;
}

int tsig_sign(uint8_t* msg, size_t len, size_t cap, const tsig_key& key, tsig_chain& chain,
              uint64_t now, size_t* out_len)
{
    return sign_message(msg, len, cap, key, chain, now, 0, nullptr, 0, out_len);
}

// The record repeats the time of the request, which the client can match against its own clock,
// and carries the server's time as six bytes of other data. Both are covered by the MAC, with the
// request's MAC from the chain.
int tsig_sign_badtime(uint8_t* msg, size_t len, size_t cap, const tsig_key& key,
                      tsig_chain& chain, uint64_t request_time, uint64_t now, size_t* out_len)
{
    uint8_t ours[6];
    put48(now, ours);
    return sign_message(msg, len, cap, key, chain, request_time, uint16_t(TSIG_BADTIME), ours,
                        sizeof ours, out_len);
}

bool tsig_find(const uint8_t* msg, size_t len, size_t* at)
{
    msg_cursor c(std::span<const uint8_t>(msg, len));
    if (len < DNS_HEADER_SIZE)
        return false;
    c.skip(4);
    unsigned qd = c.u16(), an = c.u16(), ns = c.u16(), ar = c.u16();
    if (ar == 0)
        return false;
    // A question has no TTL or data: after its name come just type and class, 4 bytes.
    for (unsigned i = 0; i < qd && !c.err(); i++) {
        c.skip_name();
        c.skip(4);
    }
    // With ARCOUNT above zero the last record counted here lies in the additional section, the one
    // place where a TSIG is accepted. Its start stays in last when the walk ends.
    const unsigned rrs = an + ns + ar;
    size_t last = 0;
    for (unsigned i = 0; i < rrs && !c.err(); i++) {
        last = c.pos();
        c.skip_name();
        c.skip(8);
        size_t rdlen = c.u16();
        c.skip(rdlen);
    }
    if (c.err() || c.remaining() != 0)
        return false;
    msg_cursor t(std::span<const uint8_t>(msg, len), last);
    t.skip_name();
    if (t.err() || t.u16() != T_TSIG)
        return false;
    *at = last;
    return true;
}

// On success the TSIG is cut off: *len shrinks to its start and ARCOUNT drops by one, while the id
// in msg stays as received. An accepted unsigned message of a stream also returns 0, but is kept
// whole in the chain until a later MAC covers it.
int tsig_verify(uint8_t* msg, size_t* len, const tsig_key& key, tsig_chain& chain, uint64_t now,
                bool must_sign, uint16_t* peer_error)
{
    *peer_error = 0;
    const bool request = chain.mac_len == 0;
    size_t at = 0;
    const bool stream = chain.mac_len > 0 && !chain.first_answer;
    if (!tsig_find(msg, *len, &at)) {
        // A missing TSIG is tolerated only after the first answer, when the caller does not insist
        // on one, and for at most TSIG_UNSIGNED_MAX messages in a row.
        if (!stream || must_sign || chain.unsigned_run >= TSIG_UNSIGNED_MAX ||
            *len < DNS_HEADER_SIZE)
            return TSIG_E_FORMAT;
        append(chain.unsigned_data, msg, *len);
        chain.unsigned_run++;
        return 0;
    }
    tsig_rr rr;
    if (!read_tsig(msg, *len, at, &rr))
        return TSIG_E_FORMAT;
    *peer_error = rr.error;
    // peer_error is already filled in by now, so the caller sees the record's error code even when
    // the key does not match.
    if (strcasecmp(rr.key, key.name) != 0 || tsig_alg_from_text(rr.alg) != key.alg)
        return TSIG_E_BADKEY;
    if (rr.error != 0)
        return TSIG_E_PEER;
    // The message as it was signed: without the TSIG, ARCOUNT one less, and
    // the original id.
    std::vector<uint8_t> body(msg, msg + at);
    hdr_set_count(body.data(), ARSECT, hdr_count(msg, ARSECT) - 1);
    // A forwarder may have given the message a new id; the MAC was made over the one kept in the
    // record. Only the copy is changed.
    put_u16(rr.orig_id, body.data());
    mac_input in{&key, &chain, body.data(), body.size(), rr.time_signed, rr.fudge, rr.error,
                 stream, rr.other, rr.other_len};
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned mac_len = 0;
    if (int r = compute_mac(in, mac, &mac_len); r != 0)
        return r;
    // A truncated MAC is not accepted: it must be the whole HMAC.
    if (rr.mac_len != mac_len || !same_mac(mac, rr.mac, mac_len))
        return TSIG_E_BADSIG;
    memcpy(chain.mac, mac, mac_len);
    chain.mac_len = mac_len;
    chain.first_answer = request;  // a request checked: its answer is signed next
    // The MAC is kept for a time out of the fudge too: the BADTIME answer to
    // a request is signed over it.
    uint64_t diff = now > rr.time_signed ? now - rr.time_signed : rr.time_signed - now;
    // diff is taken from the larger side because the times are unsigned. With a fudge of 300, a
    // clock off by exactly 300 seconds passes and 301 fails.
    if (diff > rr.fudge)
        return TSIG_E_BADTIME;
    chain.unsigned_data.clear();
    chain.unsigned_run = 0;
    hdr_set_count(msg, ARSECT, hdr_count(msg, ARSECT) - 1);
    *len = at;
    return 0;
}

int tsig_head_read(const uint8_t* msg, size_t len, tsig_head* out)
{
    size_t at = 0;
    // 1 means there is no TSIG at its place, as opposed to one that is there but malformed.
    if (!tsig_find(msg, len, &at))
        return 1;
    tsig_rr rr;
    if (!read_tsig(msg, len, at, &rr))
        return TSIG_E_FORMAT;
    memcpy(out->key, rr.key, sizeof out->key);
    memcpy(out->alg, rr.alg, sizeof out->alg);
    out->time_signed = rr.time_signed;
    out->fudge = rr.fudge;
    out->orig_id = rr.orig_id;
    out->error = rr.error;
    out->mac_len = rr.mac_len;
    out->at = at;
    return 0;
}

size_t tsig_room(const tsig_key& key)
{
    uint8_t wire[DNS_NAME_WIRE_MAX];
    int on = canonical(key.name, wire, sizeof wire);
    int an = canonical(tsig_alg_text(key.alg), wire, sizeof wire);
    if (on < 0 || an < 0)
        return 0;
    // The 16 are the fixed data fields: time 6, and fudge, MAC length, original id, error and
    // other length at 2 each. The last 6 leave room for the time in a BADTIME answer, so the
    // result is an upper bound for both ways of signing.
    return size_t(on) + DNS_RR_FIXED + size_t(an) + 16 + TSIG_MAC_MAX + 6;
}

size_t tsig_error_room(const tsig_head& req)
{
    uint8_t wire[DNS_NAME_WIRE_MAX];
    int on = dn_comp(req.key, wire, sizeof wire, nullptr, nullptr);
    int an = dn_comp(req.alg, wire, sizeof wire, nullptr, nullptr);
    if (on < 0 || an < 0)
        return 0;
    // As in tsig_room, but an error record from tsig_put_error has neither MAC nor other data.
    return size_t(on) + DNS_RR_FIXED + size_t(an) + 16;
}

int tsig_put_error(uint8_t* msg, size_t len, size_t cap, const tsig_head& req, uint16_t error,
                   size_t* out_len)
{
    if (len < DNS_HEADER_SIZE)
        return TSIG_E_FORMAT;
    // Zeroing leaves mac and other null with length 0, so the record goes out unsigned. Names,
    // time, fudge and id are echoed from the request.
    tsig_rr f{};
    memcpy(f.key, req.key, sizeof f.key);
    memcpy(f.alg, req.alg, sizeof f.alg);
    f.time_signed = req.time_signed;
    f.fudge = req.fudge;
    f.orig_id = req.orig_id;
    f.error = error;
    return put_record(msg, len, cap, f, out_len);
}

// Each line holds name, algorithm, secret and then any number of master addresses up to the limit.
// Returns the count of keys, or TSIG_E_BADKEY at the first bad line; one bad line voids the whole
// list.
int tsig_key_lines(FILE* f, tsig_key_line* out, int max)
{
    char line[1024];
    int n = 0;
    int r = 0;
    while (r == 0 && std::fgets(line, sizeof line, f) != nullptr) {
        if (line[0] == ';' || line[0] == '#')
            continue;
        char* save = nullptr;
        char* name = strtok_r(line, " \t\r\n", &save);
        if (name == nullptr)
            continue;
        char* alg = strtok_r(nullptr, " \t\r\n", &save);
        char* secret = strtok_r(nullptr, " \t\r\n", &save);
        if (alg == nullptr || secret == nullptr || n >= max) {
            r = TSIG_E_BADKEY;
            break;
        }
        tsig_key_line& l = out[n];
        l.nmasters = 0;
        if (tsig_key_make(name, alg, secret, &l.key) != 0) {
            r = TSIG_E_BADKEY;
            break;
        }
        for (char* m; (m = strtok_r(nullptr, " \t\r\n", &save)) != nullptr;) {
            if (l.nmasters >= TSIG_KEY_MASTERS_MAX || na_parse(m, &l.masters[l.nmasters]) != 0) {
                r = TSIG_E_BADKEY;
                break;
            }
            l.nmasters++;
        }
        n++;
    }
    explicit_bzero(line, sizeof line);
    if (r != 0) {
        // Runs up to and including n, since the line that failed may already have put its key into
        // out[n]. The second bound matters when the array was full and out[n] does not exist.
        for (int i = 0; i <= n && i < max; i++)
            tsig_key_wipe(&out[i].key);
        return r;
    }
    return n;
}

const tsig_key* tsig_key_for(const tsig_key_line* lines, int n, const net_addr& master)
{
    // Two passes, so a key that names this master wins over a general one, even when the general
    // one stands earlier in the list.
    for (int i = 0; i < n; i++)
        for (int m = 0; m < lines[i].nmasters; m++)
            if (lines[i].masters[m] == master)
                return &lines[i].key;
    for (int i = 0; i < n; i++)
        if (lines[i].nmasters == 0)
            return &lines[i].key;
    return nullptr;
}
