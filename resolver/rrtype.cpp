// The table of record types and the lookups over it.
#include "resolver/rrtype.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resolver/wire.h"

namespace {

using K = rr_kind;
// Short names for the flags of a name field. C is the one rr_compressible looks for; the lookups
// below do not read H and M.
constexpr uint8_t C = RRF_COMPRESS, H = RRF_HOST, M = RRF_MAIL;

// Each layout lists the fields of a type's data in wire order and closes with K::end, where the
// loops over it stop; without that they would run off the array.
constexpr rr_field f_ipv4[] = {{K::ipv4, 0}, {K::end, 0}};
constexpr rr_field f_host_c[] = {{K::name, C | H}, {K::end, 0}};
constexpr rr_field f_name_c[] = {{K::name, C}, {K::end, 0}};
constexpr rr_field f_name[] = {{K::name, 0}, {K::end, 0}};
// Two names and five 32-bit numbers, the 20 bytes that wire_soa_serial asks for after the names.
constexpr rr_field f_soa[] = {{K::name, C | H}, {K::name, C | M}, {K::u32, 0}, {K::u32, 0}, {K::u32, 0}, {K::u32, 0}, {K::u32, 0}, {K::end, 0}};
// Also what rr_fields gives for a number that has no row or no layout, so take_rdata copies such
// data unchanged.
constexpr rr_field f_opaque[] = {{K::opaque, 0}, {K::end, 0}};
constexpr rr_field f_wks[] = {{K::ipv4, 0}, {K::u8, 0}, {K::opaque, 0}, {K::end, 0}};
constexpr rr_field f_str2[] = {{K::str, 0}, {K::str, 0}, {K::end, 0}};
constexpr rr_field f_minfo[] = {{K::name, C | M}, {K::name, C | M}, {K::end, 0}};
constexpr rr_field f_mx[] = {{K::u16, 0}, {K::name, C | H}, {K::end, 0}};
constexpr rr_field f_strs[] = {{K::strs, 0}, {K::end, 0}};
// From here on no name carries C, so rr_compressible gives false for the types that use these
// layouts.
constexpr rr_field f_rp[] = {{K::name, M}, {K::name, 0}, {K::end, 0}};
constexpr rr_field f_pref_host[] = {{K::u16, 0}, {K::name, H}, {K::end, 0}};
constexpr rr_field f_pref_name[] = {{K::u16, 0}, {K::name, 0}, {K::end, 0}};
constexpr rr_field f_str[] = {{K::str, 0}, {K::end, 0}};
// Shared by SIG and RRSIG. The fields before the name add up to 2 + 1 + 1 + 4 + 4 + 4 + 2 = 18
// bytes, which is where take_rdata meets the name; the base64 field is the rest.
constexpr rr_field f_sig[] = {{K::type, 0}, {K::u8, 0}, {K::u8, 0}, {K::u32, 0}, {K::time, 0}, {K::time, 0}, {K::u16, 0}, {K::name, 0}, {K::base64, 0}, {K::end, 0}};
constexpr rr_field f_key[] = {{K::u16, 0}, {K::u8, 0}, {K::u8, 0}, {K::base64, 0}, {K::end, 0}};
constexpr rr_field f_px[] = {{K::u16, 0}, {K::name, 0}, {K::name, 0}, {K::end, 0}};
constexpr rr_field f_str3[] = {{K::str, 0}, {K::str, 0}, {K::str, 0}, {K::end, 0}};
constexpr rr_field f_ipv6[] = {{K::ipv6, 0}, {K::end, 0}};
constexpr rr_field f_srv[] = {{K::u16, 0}, {K::u16, 0}, {K::u16, 0}, {K::name, H}, {K::end, 0}};
// The three strings vary in length, so the place of the name follows from their length octets:
// with strings of 1, 0 and 3 bytes it starts at 2 + 2 + 2 + 1 + 4 = 11.
constexpr rr_field f_naptr[] = {{K::u16, 0}, {K::u16, 0}, {K::str, 0}, {K::str, 0}, {K::str, 0}, {K::name, 0}, {K::end, 0}};
constexpr rr_field f_ds[] = {{K::u16, 0}, {K::u8, 0}, {K::u8, 0}, {K::hex, 0}, {K::end, 0}};
constexpr rr_field f_sshfp[] = {{K::u8, 0}, {K::u8, 0}, {K::hex, 0}, {K::end, 0}};
constexpr rr_field f_nsec[] = {{K::name, 0}, {K::bitmap, 0}, {K::end, 0}};
// Has length-prefixed fields but no name, so take_rdata copies this data whole and does not walk
// it.
constexpr rr_field f_nsec3[] = {{K::u8, 0}, {K::u8, 0}, {K::u16, 0}, {K::hex_len, 0}, {K::b32_len, 0}, {K::bitmap, 0}, {K::end, 0}};
constexpr rr_field f_nsec3param[] = {{K::u8, 0}, {K::u8, 0}, {K::u16, 0}, {K::hex_len, 0}, {K::end, 0}};
constexpr rr_field f_tlsa[] = {{K::u8, 0}, {K::u8, 0}, {K::u8, 0}, {K::hex, 0}, {K::end, 0}};
constexpr rr_field f_base64[] = {{K::base64, 0}, {K::end, 0}};
constexpr rr_field f_csync[] = {{K::u32, 0}, {K::u16, 0}, {K::bitmap, 0}, {K::end, 0}};
constexpr rr_field f_zonemd[] = {{K::u32, 0}, {K::u8, 0}, {K::u8, 0}, {K::hex, 0}, {K::end, 0}};
constexpr rr_field f_svcb[] = {{K::u16, 0}, {K::name, 0}, {K::svc_params, 0}, {K::end, 0}};
constexpr rr_field f_ztext[] = {{K::ztext, 0}, {K::end, 0}};
constexpr rr_field f_u32[] = {{K::u32, 0}, {K::end, 0}};
constexpr rr_field f_uri[] = {{K::u16, 0}, {K::u16, 0}, {K::text, 0}, {K::end, 0}};
constexpr rr_field f_caa[] = {{K::u8, 0}, {K::tag, 0}, {K::text, 0}, {K::end, 0}};

// X goes with the rows that have no layout; for these rr_fields falls back to f_opaque.
constexpr unsigned A = RRT_ADDITIONAL, O = RRT_OWN_TEXT, X = RRT_META;

}  // namespace

// Ordered by number; the first row of a number gives its mnemonic.
constexpr rr_type rr_types[] = {
    {T_A, "A", "address", f_ipv4, 0},
    {T_NS, "NS", "name server", f_host_c, A},
    {T_MD, "MD", "mail destination (deprecated)", f_opaque, 0},
    {T_MF, "MF", "mail forwarder (deprecated)", f_opaque, 0},
    {T_CNAME, "CNAME", "canonical name", f_name_c, 0},
    {T_SOA, "SOA", "start of authority", f_soa, 0},
    {T_MB, "MB", "mailbox", f_name_c, A},
    {T_MG, "MG", "mail group member", f_name_c, 0},
    {T_MR, "MR", "mail rename", f_name_c, 0},
    {T_NULL, "NULL", "null", f_opaque, 0},
    {T_WKS, "WKS", "well-known service (deprecated)", f_wks, O},
    {T_PTR, "PTR", "domain name pointer", f_name_c, 0},
    {T_HINFO, "HINFO", "host information", f_str2, 0},
    {T_MINFO, "MINFO", "mailbox information", f_minfo, 0},
    {T_MX, "MX", "mail exchanger", f_mx, A},
    {T_TXT, "TXT", "text", f_strs, 0},
    {T_RP, "RP", "responsible person", f_rp, 0},
    {T_AFSDB, "AFSDB", "DCE or AFS server", f_pref_host, A},
    {T_X25, "X25", "X25 address", f_str, 0},
    {T_ISDN, "ISDN", "ISDN address", f_str2, 0},
    {T_RT, "RT", "router", f_pref_host, A},
    {T_NSAP, "NSAP", "nsap address", f_opaque, O},
    {T_NSAP_PTR, "NSAP_PTR", "domain name pointer", f_opaque, 0},
    {T_SIG, "SIG", "signature", f_sig, 0},
    {T_KEY, "KEY", "key", f_key, 0},
    {T_PX, "PX", "mapping information", f_px, 0},
    {T_GPOS, "GPOS", "geographical position (withdrawn)", f_str3, 0},
    {T_AAAA, "AAAA", "IPv6 address", f_ipv6, 0},
    {T_LOC, "LOC", "location", f_opaque, O},
    {T_NXT, "NXT", "next valid name (unimplemented)", f_opaque, 0},
    {T_EID, "EID", "endpoint identifier (unimplemented)", f_opaque, 0},
    {T_NIMLOC, "NIMLOC", "NIMROD locator (unimplemented)", f_opaque, 0},
    {T_SRV, "SRV", "server selection", f_srv, A},
    {T_ATMA, "ATMA", "ATM address (unimplemented)", f_opaque, 0},
    {T_NAPTR, "NAPTR", "URN Naming Authority", f_naptr, 0},
    {T_KX, "KX", "key exchanger", f_pref_name, 0},
    {T_DNAME, "DNAME", "delegation name", f_name, 0},
    {T_OPT, "OPT", "EDNS options", nullptr, X},
    {T_DS, "DS", "delegation signer", f_ds, 0},
    {T_SSHFP, "SSHFP", "SSH key fingerprint", f_sshfp, 0},
    {T_RRSIG, "RRSIG", "record set signature", f_sig, 0},
    {T_NSEC, "NSEC", "next secure name", f_nsec, 0},
    {T_DNSKEY, "DNSKEY", "DNS key", f_key, 0},
    {T_NSEC3, "NSEC3", "hashed next secure name", f_nsec3, 0},
    {T_NSEC3PARAM, "NSEC3PARAM", "hashed next secure name parameters", f_nsec3param, 0},
    {T_TLSA, "TLSA", "TLS certificate association", f_tlsa, 0},
    {T_SMIMEA, "SMIMEA", "S/MIME certificate association", f_tlsa, 0},
    {T_CDS, "CDS", "child delegation signer", f_ds, 0},
    {T_CDNSKEY, "CDNSKEY", "child DNS key", f_key, 0},
    {T_OPENPGPKEY, "OPENPGPKEY", "OpenPGP key", f_base64, 0},
    {T_CSYNC, "CSYNC", "child-to-parent synchronisation", f_csync, 0},
    {T_ZONEMD, "ZONEMD", "zone message digest", f_zonemd, 0},
    {T_SVCB, "SVCB", "service binding", f_svcb, 0},
    {T_HTTPS, "HTTPS", "HTTPS service binding", f_svcb, 0},
    {T_SPF, "SPF", "sender policy", f_strs, 0},
    {T_UINFO, "UINFO", "user information (nonstandard)", f_ztext, O},
    {T_UID, "UID", "user ID (nonstandard)", f_u32, 0},
    {T_GID, "GID", "group ID (nonstandard)", f_u32, 0},
    {T_TKEY, "TKEY", "transaction key", nullptr, X},
    {T_TSIG, "TSIG", "transaction signature", nullptr, X},
    {T_IXFR, "IXFR", "incremental zone transfer", nullptr, X},
    {T_AXFR, "AXFR", "zone transfer", nullptr, X},
    {T_MAILB, "MAILB", "mailbox-related data (deprecated)", nullptr, X},
    {T_MAILA, "MAILA", "mail agent (deprecated)", nullptr, X},
    {T_ANY, "ANY", "\"any\"", nullptr, X},
    {T_URI, "URI", "uniform resource identifier", f_uri, 0},
    {T_CAA, "CAA", "certification authority authorization", f_caa, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

namespace {

// The final test is true when both strings have ended, so a mere prefix does not match: NS against
// NSEC stops at the end of NS and compares '\0' with 'E'.
bool equal_nocase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (ascii_lower(uint8_t(*a)) != ascii_lower(uint8_t(*b)))
            return false;
    return *a == *b;
}

// "<prefix><decimal 0-65535>" ignoring the prefix's case; the number or -1.
int prefixed_number(const char* text, const char* prefix)
{
    size_t n = std::strlen(prefix);
    // The test for '\0' comes first so that a text shorter than the prefix is not read past its
    // end.
    for (size_t i = 0; i < n; i++)
        if (text[i] == '\0' || ascii_lower(uint8_t(text[i])) != ascii_lower(uint8_t(prefix[i])))
            return -1;
    const char* d = text + n;
    // At most five digits keep v at 99999 or below, so it cannot overflow; the range test at the
    // end then refuses 65536 and up. A bare prefix is refused, and so is TYPE000015, though its
    // value is small.
    if (*d == '\0' || std::strlen(d) > 5)
        return -1;
    long v = 0;
    for (; *d != '\0'; d++) {
        if (*d < '0' || *d > '9')
            return -1;
        v = v * 10 + (*d - '0');
    }
    return v <= 65535 ? int(v) : -1;
}

}  // namespace

namespace {

// Row index + 1 of every code (0: not in the table), made at compile time:
// the lookup runs for every record written into an answer.
struct code_rows {
    // Holds row + 1 in eight bits, so rr_types can have up to 255 rows before the numbers wrap.
    uint8_t row[65536];
};

constexpr code_rows make_code_rows()
{
    code_rows r{};
    uint8_t n = 0;
    for (const rr_type* t = rr_types; t->mnemonic != nullptr; t++) {
        n++;
        // A number listed again further down keeps its first row; the later row still serves
        // rr_type_from_text as another name for it.
        if (r.row[t->code] == 0)
            r.row[t->code] = n;
    }
    return r;
}

constexpr code_rows rows_of_codes = make_code_rows();

}  // namespace

// Returns the index in rr_types or -1. The first row, A, has 1 stored and gives 0; an unlisted
// code has 0 stored and gives -1 by the same subtraction.
int rr_type_row(int code)
{
    if (code < 0 || code > 65535)
        return -1;
    return int(rows_of_codes.row[code]) - 1;
}

// Points into the constant table, so the result stays valid and is not to be freed. It is nullptr
// for a number without a row.
const rr_type* rr_type_find(int code)
{
    int row = rr_type_row(code);
    return row < 0 ? nullptr : &rr_types[row];
}

// Tries the mnemonics first and then the TYPE<number> form, so mx and TYPE15 both give 15. A
// number given that way need not be in the table. Text that fits neither form gives -1.
int rr_type_from_text(const char* text)
{
    if (text == nullptr)
        return -1;
    for (const rr_type* t = rr_types; t->mnemonic != nullptr; t++)
        if (equal_nocase(t->mnemonic, text))
            return t->code;
    return prefixed_number(text, "TYPE");
}

int rr_class_from_text(const char* text)
{
    if (text == nullptr)
        return -1;
    for (const sym_entry* e = class_syms; e->mnemonic != nullptr; e++)
        if (equal_nocase(e->mnemonic, text))
            return e->code;
    return prefixed_number(text, "CLASS");
}

// Does not return null, so take_rdata can loop over the result at once.
const rr_field* rr_fields(int code)
{
    const rr_type* t = rr_type_find(code);
    return t != nullptr && t->fields != nullptr ? t->fields : f_opaque;
}

// True when the data holds a name flagged C. MX gives true; SRV has a name too, but without C, and
// gives false. Unknown codes and those without a layout also give false, since nothing is known of
// names in their data.
bool rr_compressible(int code)
{
    const rr_type* t = rr_type_find(code);
    if (t == nullptr || t->fields == nullptr)
        return false;
    for (const rr_field* f = t->fields; f->kind != K::end; f++)
        if (f->kind == K::name && (f->flags & RRF_COMPRESS) != 0)
            return true;
    return false;
}
