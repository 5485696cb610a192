// The table of record types: for each type its number, mnemonic and the
// layout of its data as a short list of fields.  The loader, the name
// database, the response code, the dump, the transfer agent and the
// printers take what they need from it; a type the table does not know is
// opaque data (stored and sent byte for byte, shown in the generic form
// "\# <length> <hex>").
#pragma once

#include <cstddef>
#include <cstdint>

// One field of a type's data.
enum class rr_kind : uint8_t {
    end,         // end of the list
    name,        // a domain name
    u8,          // 8-bit number
    u16,         // 16-bit number
    u32,         // 32-bit number
    time,        // 32-bit time, shown as YYYYMMDDHHMMSS
    type,        // 16-bit record type, shown by mnemonic
    ipv4,        // 4-byte address
    ipv6,        // 16-byte address
    str,         // character string (length byte and bytes), quoted
    strs,        // one or more character strings to the end
    tag,         // character string shown unquoted (CAA tag)
    text,        // the bytes to the end shown as one quoted string
    base64,      // the bytes to the end in base64 (at least one byte)
    hex,         // the bytes to the end in hex (at least one byte)
    hex_len,     // length byte and bytes in hex, "-" when empty (NSEC3 salt)
    b32_len,     // length byte and bytes in base32hex (NSEC3 next owner)
    bitmap,      // type bitmap windows to the end (NSEC, NSEC3, CSYNC)
    svc_params,  // SVCB/HTTPS key=value parameters to the end
    ztext,       // text to the end, NUL-ended when stored (UINFO)
    opaque,      // the bytes to the end, laid out by rules of the type
};

// Flags of a name field.
inline constexpr uint8_t RRF_COMPRESS = 1;  // may be compressed in messages
inline constexpr uint8_t RRF_HOST = 2;      // a host name (name checks)
inline constexpr uint8_t RRF_MAIL = 4;      // a mailbox (name checks)

struct rr_field {
    rr_kind kind;
    uint8_t flags;
};

// Flags of a type.
inline constexpr unsigned RRT_META = 1;        // query or message only: never stored
inline constexpr unsigned RRT_ADDITIONAL = 2;  // first name gets additional addresses
inline constexpr unsigned RRT_OWN_TEXT = 4;    // data shown by rules of the type (WKS, LOC, ...)

struct rr_type {
    uint16_t code;
    const char* mnemonic;
    const char* description;
    const rr_field* fields;  // ended by rr_kind::end; null for meta types
    unsigned flags;
};

// The row of a type, or null when the table does not know it.
const rr_type* rr_type_find(int code);
// The index of that row in rr_types, or -1.
int rr_type_row(int code);
// The type of a mnemonic (ignoring case) or of "TYPE<n>"; -1 when neither.
int rr_type_from_text(const char* text);
// The class of a mnemonic (ignoring case) or of "CLASS<n>"; -1 when neither.
int rr_class_from_text(const char* text);
// The rows, ended by a row with a null mnemonic.
extern const rr_type rr_types[];

// The fields of a type; a single opaque field for a type the table does
// not know.
const rr_field* rr_fields(int code);
// True when a name of the type may be compressed in a message: only the
// types of the original record set, so that a peer that does not know a
// newer type never meets a pointer inside it.
bool rr_compressible(int code);

// ---- presentation ---------------------------------------------------------
// Text of the RDATA at msg[rdoff, rdoff + rdlen) of a record of type, in the
// standard presentation form, into out (outsize bytes, NUL included).  Names
// inside are expanded against msg (which holds the whole message, msglen
// bytes); a type the table does not know, or data that does not have the
// type's layout, is written in the generic form.  Returns the text length,
// or -1 when it does not fit (or the arguments are bad).
int rdata_text(int type, const uint8_t* msg, size_t msglen, size_t rdoff, size_t rdlen, char* out,
               size_t outsize);
// The generic form "\# <n> <hex>" of n bytes into out; length or -1.
int rdata_generic_text(const uint8_t* data, size_t n, char* out, size_t outsize);
// The table-driven text only: -1 when the type is not in the table, has
// data laid out by its own rules, or the data does not match the layout.
int rdata_layout_text(int type, const uint8_t* msg, size_t msglen, size_t rdoff, size_t rdlen,
                      char* out, size_t outsize);
// A domain name (text as dn_expand gives it) in presentation form: a final
// ".", bytes outside the printable range as \DDD and the characters with a
// meaning in master files escaped by a backslash.  Returns the length, or
// -1 when it does not fit.
int name_presentation(const char* name, char* out, size_t outsize);
// A character string of n bytes between double quotes, '"' and '\' escaped
// by a backslash, bytes outside the printable range as \DDD.
int string_presentation(const uint8_t* s, size_t n, char* out, size_t outsize);

// ---- reading presentation text -----------------------------------------
// Reads the text of one field of kind (not a name) into out (room bytes).
// A field "to the end" takes the rest of the record's text joined by single
// spaces.  Returns the bytes written, or -1 with *err naming the fault.
int rfield_from_text(rr_kind kind, const char* text, uint8_t* out, size_t room, const char** err);
// True when the kind takes the rest of the record's words.
bool rr_kind_to_end(rr_kind kind);
// Reads the generic form's length and hex ("\#" already read): the words
// after "\#" joined by single spaces.  Returns the byte count, or -1 with
// *err.
int generic_from_text(const char* text, uint8_t* out, size_t room, const char** err);
// Reads SVCB/HTTPS parameters (key=value words) into their wire form, keys
// in increasing order.  Returns the byte count, or -1 with *err.
int svc_params_from_text(const char* text, uint8_t* out, size_t room, const char** err);
