// DNS message layout, code tables, size limits and the name and integer
// routines every program uses to read and write messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// ---- size limits -------------------------------------------------------
inline constexpr int DNS_PACKET_MAX = 512;      // largest UDP message
inline constexpr int DNS_NAME_TEXT_MAX = 1025;  // text name buffer incl. NUL
inline constexpr int DNS_NAME_WIRE_MAX = 255;   // largest wire name
inline constexpr int DNS_LABEL_MAX = 63;        // longest label
inline constexpr int DNS_HEADER_SIZE = 12;
inline constexpr int DNS_QUESTION_FIXED = 4;  // TYPE, CLASS
inline constexpr int DNS_RR_FIXED = 10;       // TYPE, CLASS, TTL, RDLENGTH
inline constexpr uint8_t DNS_POINTER_MASK = 0xC0;
inline constexpr int DNS_PORT = 53;

// ---- opcodes and response codes ---------------------------------------
inline constexpr int OP_QUERY = 0;
inline constexpr int OP_IQUERY = 1;
inline constexpr int OP_STATUS = 2;  // "CQUERYM" in the table
inline constexpr int OP_NOTIFY = 4;

inline constexpr int R_NOERROR = 0;
inline constexpr int R_FORMERR = 1;
inline constexpr int R_SERVFAIL = 2;
inline constexpr int R_NXDOMAIN = 3;
inline constexpr int R_NOTIMP = 4;
inline constexpr int R_REFUSED = 5;
inline constexpr int R_NOTAUTH = 9;
inline constexpr int R_NOCHANGE = 15;

// ---- types and classes ------------------------------------------------
inline constexpr int T_A = 1, T_NS = 2, T_MD = 3, T_MF = 4, T_CNAME = 5, T_SOA = 6,
                     T_MB = 7, T_MG = 8, T_MR = 9, T_NULL = 10, T_WKS = 11, T_PTR = 12,
                     T_HINFO = 13, T_MINFO = 14, T_MX = 15, T_TXT = 16, T_RP = 17,
                     T_AFSDB = 18, T_X25 = 19, T_ISDN = 20, T_RT = 21, T_NSAP = 22,
                     T_NSAP_PTR = 23, T_SIG = 24, T_KEY = 25, T_PX = 26, T_GPOS = 27,
                     T_AAAA = 28, T_LOC = 29, T_NXT = 30, T_EID = 31, T_NIMLOC = 32,
                     T_SRV = 33, T_ATMA = 34, T_NAPTR = 35, T_KX = 36, T_DNAME = 39,
                     T_OPT = 41, T_DS = 43, T_SSHFP = 44, T_RRSIG = 46, T_NSEC = 47,
                     T_DNSKEY = 48, T_NSEC3 = 50, T_NSEC3PARAM = 51, T_TLSA = 52,
                     T_SMIMEA = 53, T_CDS = 59, T_CDNSKEY = 60, T_OPENPGPKEY = 61,
                     T_CSYNC = 62, T_ZONEMD = 63, T_SVCB = 64, T_HTTPS = 65, T_SPF = 99,
                     T_UINFO = 100, T_UID = 101, T_GID = 102, T_TKEY = 249, T_TSIG = 250,
                     T_IXFR = 251, T_AXFR = 252, T_MAILB = 253, T_MAILA = 254, T_ANY = 255,
                     T_URI = 256, T_CAA = 257;

inline constexpr int C_IN = 1, C_CHAOS = 3, C_HS = 4, C_ANY = 255;

// ---- header ------------------------------------------------------------
// The 12-byte header by field.  Read from and written to a message with
// header_get / header_put; never cast a buffer to this record.
struct dns_header {
    uint16_t id = 0;
    uint8_t qr = 0;      // 1 in a response
    uint8_t opcode = 0;  // 4 bits
    uint8_t aa = 0;
    uint8_t tc = 0;
    uint8_t rd = 0;
    uint8_t ra = 0;
    uint8_t z = 0;  // unused, zero
    uint8_t ad = 0;
    uint8_t cd = 0;
    uint8_t rcode = 0;  // 4 bits
    uint16_t qdcount = 0;
    uint16_t ancount = 0;
    uint16_t nscount = 0;
    uint16_t arcount = 0;
};

// Reads the header from the first 12 bytes of msg; false when shorter.
[[nodiscard]] bool header_get(std::span<const uint8_t> msg, dns_header* h);
// Writes the header into the first 12 bytes of msg (which must hold them).
void header_put(const dns_header& h, uint8_t* msg);

// ---- code tables -------------------------------------------------------
struct sym_entry {
    int code;
    const char* mnemonic;     // null in the end row
    const char* description;  // may be null
};

// The mnemonics of the table of record types (resolver/rrtype.h).
extern const sym_entry* const type_syms;
extern const sym_entry class_syms[];
extern const char* const opcode_names[16];
extern const char* const rcode_names[16];

// Code of the first row whose mnemonic equals text ignoring case; on no
// match the end row's code.  *success (if given) says which.
int sym_from_text(const sym_entry* table, const char* text, int* success = nullptr);
// Mnemonic of the first row with that code, else "%d" of the code in a
// static buffer of this routine.
const char* sym_to_text(const sym_entry* table, int code, int* success = nullptr);
// Mnemonic of a type or class; "TYPE<n>" or "CLASS<n>" when there is none.
const char* type_name(int type);
const char* class_name(int cls);

// ---- integers ----------------------------------------------------------
inline uint16_t get_u16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get_u32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void put_u16(uint16_t v, uint8_t* p)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put_u32(uint32_t v, uint8_t* p)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// ---- header fields in place --------------------------------------------
// The one way to read or change a field of the header of a message held
// in a buffer (at least DNS_HEADER_SIZE bytes): ID, the flags QR, AA, TC,
// RD, RA, AD and CD, the opcode, the response code and the four counts.
// The setters of a flag set it, or with false clear it; the rest of the
// header is left as it is.
namespace hdr_bits {
inline constexpr uint8_t QR = 0x80, AA = 0x04, TC = 0x02, RD = 0x01;  // byte 2
inline constexpr uint8_t RA = 0x80, Z = 0x40, AD = 0x20, CD = 0x10;   // byte 3
inline void set(uint8_t& b, uint8_t bit, bool on) { b = on ? uint8_t(b | bit) : uint8_t(b & ~bit); }
}  // namespace hdr_bits

inline uint16_t hdr_id(const uint8_t* m) { return get_u16(m); }
inline void hdr_set_id(uint8_t* m, uint16_t id) { put_u16(id, m); }
inline bool hdr_qr(const uint8_t* m) { return (m[2] & hdr_bits::QR) != 0; }
inline bool hdr_aa(const uint8_t* m) { return (m[2] & hdr_bits::AA) != 0; }
inline bool hdr_tc(const uint8_t* m) { return (m[2] & hdr_bits::TC) != 0; }
inline bool hdr_rd(const uint8_t* m) { return (m[2] & hdr_bits::RD) != 0; }
inline bool hdr_ra(const uint8_t* m) { return (m[3] & hdr_bits::RA) != 0; }
inline bool hdr_ad(const uint8_t* m) { return (m[3] & hdr_bits::AD) != 0; }
inline bool hdr_cd(const uint8_t* m) { return (m[3] & hdr_bits::CD) != 0; }
inline void hdr_set_qr(uint8_t* m, bool on = true) { hdr_bits::set(m[2], hdr_bits::QR, on); }
inline void hdr_set_aa(uint8_t* m, bool on = true) { hdr_bits::set(m[2], hdr_bits::AA, on); }
inline void hdr_set_tc(uint8_t* m, bool on = true) { hdr_bits::set(m[2], hdr_bits::TC, on); }
inline void hdr_set_rd(uint8_t* m, bool on = true) { hdr_bits::set(m[2], hdr_bits::RD, on); }
inline void hdr_set_ra(uint8_t* m, bool on = true) { hdr_bits::set(m[3], hdr_bits::RA, on); }
inline void hdr_set_ad(uint8_t* m, bool on = true) { hdr_bits::set(m[3], hdr_bits::AD, on); }
inline void hdr_set_cd(uint8_t* m, bool on = true) { hdr_bits::set(m[3], hdr_bits::CD, on); }
inline int hdr_opcode(const uint8_t* m) { return (m[2] >> 3) & 0x0F; }
inline void hdr_set_opcode(uint8_t* m, int op) { m[2] = uint8_t((m[2] & 0x87) | ((op & 0x0F) << 3)); }
inline int hdr_rcode(const uint8_t* m) { return m[3] & 0x0F; }
inline void hdr_set_rcode(uint8_t* m, int r) { m[3] = uint8_t((m[3] & 0xF0) | (r & 0x0F)); }
// Counts by section: QDSECT, ANSECT, NSSECT, ARSECT.
inline constexpr int QDSECT = 0, ANSECT = 1, NSSECT = 2, ARSECT = 3;
inline int hdr_count(const uint8_t* m, int sect) { return get_u16(m + 4 + ptrdiff_t(2) * sect); }
inline void hdr_set_count(uint8_t* m, int sect, int v) { put_u16(uint16_t(v), m + 4 + ptrdiff_t(2) * sect); }
inline void hdr_zero_counts(uint8_t* m)
{
    for (int i = QDSECT; i <= ARSECT; i++)
        hdr_set_count(m, i, 0);
}

// ---- names -------------------------------------------------------------
// Expands the wire name at src (inside [msg, eom)) to text in dst of dstsiz
// bytes.  Returns the bytes the name occupies at src, or -1 (also for a name
// longer than DNS_NAME_WIRE_MAX octets, its ending zero octet counted).
int dn_expand(const uint8_t* msg, const uint8_t* eom, const uint8_t* src, char* dst, int dstsiz);
// Writes the wire form of the text name at dst (at most dstsiz bytes, capped
// at 255), compressing against and extending the table dnptrs (first entry
// the message start, ended by a null entry; lastdnptr one past the last
// slot).  Returns the bytes written or -1; on -1 the table is unchanged.
int dn_comp(const char* src, uint8_t* dst, int dstsiz, const uint8_t** dnptrs, const uint8_t** lastdnptr);
// Offset of an earlier name in the message equal to text (ignoring case)
// among the table entries [dnptrs, lastdnptr), or -1.
int name_find_ptr(const char* text, const uint8_t* msg, const uint8_t* const* dnptrs,
                  const uint8_t* const* lastdnptr);
// Bytes the wire name at src occupies (up to eom), or -1 (also when its
// labels before the end or a pointer leave no room for the ending zero
// octet within DNS_NAME_WIRE_MAX).
int name_skip(const uint8_t* src, const uint8_t* eom);
// Whether a record at a zone cut belongs to the zone above it rather than
// to the delegated one: DS, NSEC and the RRSIGs over them (RFC 4035 §2.4).
// data holds its len bytes of RDATA (an RRSIG's first two bytes, the type
// covered, are the same in the database's form).
bool rr_parent_side(int type, const uint8_t* data, size_t len);
uint8_t ascii_lower(uint8_t c);
// 1 when the text name is domain or a name below it (labels compared
// ignoring the case of A-Z, a final unescaped dot on either ignored, an
// escaped dot part of its label; every name is in the root ""), else 0.
int text_in_domain(const char* name, const char* domain);

int name_hostname_ok(const char* name);
int name_owner_ok(const char* name);
int name_mailbox_ok(const char* name);
int name_domain_ok(const char* name);

// ---- the message cursor -------------------------------------------------
// The fixed part of a resource record, after its owner name.
struct rr_head {
    uint16_t type = 0;
    uint16_t cls = 0;
    uint32_t ttl = 0;
    uint16_t rdlen = 0;
};

// Bounds-checked reader over one message, the one way every program reads
// a message.  Reads stop at the cursor's end: the message's end, or the end
// of the slice (a record's RDATA) it was made for; a name may still point
// anywhere in the whole message.  The error is sticky: after the first
// read past the end every read returns zero and err stays set, so a parser
// checks once per record.
class msg_cursor {
public:
    explicit msg_cursor(std::span<const uint8_t> msg, size_t pos = 0) : msg_(msg), end_(msg.size()), pos_(pos)
    {
        if (pos_ > end_) {
            pos_ = end_;
            err_ = true;
        }
    }
    size_t pos() const { return pos_; }
    // The position reads stop at.
    size_t end() const { return end_; }
    size_t remaining() const { return end_ - pos_; }
    bool err() const { return err_; }
    void fail() { err_ = true; }
    // The whole message (names are expanded within all of it).
    std::span<const uint8_t> message() const { return msg_; }
    const uint8_t* here() const { return msg_.data() + pos_; }

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    // Steps over n bytes; on overrun sets the error and stays put.
    bool skip(size_t n);
    // n bytes at the cursor, stepped over; empty span and error on overrun.
    std::span<const uint8_t> bytes(size_t n);
    // Expands the name at the cursor into dst (dn_expand rules: pointer
    // loops, names longer than DNS_NAME_WIRE_MAX and zero bytes inside a
    // label are refused) and steps over it; the name's own bytes must lie
    // before the end.  Returns its wire length or -1 (and sets the error).
    int name(char* dst, int dstsiz);
    // Steps over the name at the cursor; -1 and error when malformed.
    int skip_name();
    // Appends the name at the cursor to out in uncompressed wire form and
    // steps over it.  Any octet may stand in a label.  A pointer must point
    // before the label it stands in (a prior occurrence, so no loop is
    // possible); every byte of the name, those it points to included, lies
    // before the end; names longer than DNS_NAME_WIRE_MAX are refused.  Returns the bytes the name takes
    // at the cursor or -1 (and sets the error; out may then hold a part).
    int wire_name(std::string& out);
    // The name at the cursor when it carries no pointer (its bytes, the
    // zero octet included), stepped over; an empty span and the error for
    // a compressed or malformed name.
    std::span<const uint8_t> flat_name();
    // Moves to an absolute position of the message, at most the end.
    bool seek(size_t pos);
    // Reads TYPE, CLASS, TTL and RDLENGTH of a record; false and error when
    // they run past the end.
    bool rr_fixed(rr_head* h);
    // A cursor over the next n bytes (a record's RDATA), stepped over here:
    // its reads stop at their end, its names may point anywhere in the
    // message.  On overrun both cursors carry the error.
    msg_cursor slice(size_t n);

private:
    std::span<const uint8_t> msg_;
    size_t end_ = 0;
    size_t pos_ = 0;
    bool err_ = false;
};
