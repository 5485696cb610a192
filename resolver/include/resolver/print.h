// Presentation format: whole messages and resource records printed as text,
// and the converters between wire or stored data and text shared by the
// loader, the dump, the response code and the lookup tool.
//
// Routines returning text use a buffer of the caller where one is passed;
// otherwise a buffer of the routine (one per thread) valid until the next
// call of the same routine on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- sizes -------------------------------------------------------------
inline constexpr int LOC_RDATA_SIZE = 16;      // wire/stored LOC RDATA
inline constexpr int LOC_TEXT_MAX = 128;       // loc_to_text buffer, NUL included
inline constexpr int NSAP_BYTES_MAX = 255;     // bytes nsap_to_text prints
inline constexpr int NSAP_TEXT_MAX = 640;      // nsap_to_text buffer, NUL included
inline constexpr int ADDR_TEXT_MAX = 46;       // addr_to_text buffer that always suffices
inline constexpr int BASE64_PRINT_MAX = 6812;  // SIG/KEY base64 text buffer, NUL included
inline constexpr int DATE_TEXT_SIZE = 15;      // YYYYMMDDHHMMSS and NUL

// ---- messages and records ----------------------------------------------
// Prints the whole message msg[0, len) to out: header, flags, questions and
// the three record sections.  Stops with ";; ...truncated" when the next
// item lies outside the message and ";; ...malformed" when a name or a
// record cannot be read.  Never reads outside [msg, msg + len).
void query_print(const uint8_t* msg, int len, FILE* out);
// The same with the length DNS_PACKET_MAX.
void query_print(const uint8_t* msg, FILE* out);

// Prints the resource record at cp (inside [msg, eom)) as one line of
// master-file text.  Returns the position after the record, or null when
// the record is malformed (the RDATA printed did not use exactly RDLENGTH
// bytes, a name could not be expanded, or a field lies past eom).
const uint8_t* rr_print(const uint8_t* cp, const uint8_t* msg, const uint8_t* eom, FILE* out);

// Prints the name at cp (inside [msg, msg + len)) expanded, "." for the
// root.  Returns the position after the name, or null.
const uint8_t* cname_print(const uint8_t* cp, const uint8_t* msg, int len, FILE* out);
// Expands the name at cp, reading no further than msg + len, into buf of
// bufsiz bytes with a trailing "." ("." alone for the root).  Returns the
// position after the name, or null when it cannot be expanded or the text
// does not fit.
const uint8_t* fqname_text(const uint8_t* cp, const uint8_t* msg, int len, char* buf, int bufsiz);
// fqname_text into a buffer of its own, printed to out.
const uint8_t* fqname_print(const uint8_t* cp, const uint8_t* msg, int len, FILE* out);

// ---- small converters ----------------------------------------------------
// "1 day 2 hours 3 mins 4 secs"; "0 secs" for 0.
const char* duration_text(uint32_t secs);
// UTC date and time of secs since 1970 as YYYYMMDDHHMMSS.
const char* secs_to_date(int64_t secs);
// Reads exactly 14 digits YYYYMMDDHHMMSS (year 1990-9999, month 1-12, day
// 1-31, hour 0-23, minute and second 0-59) as UTC into *secs (seconds since
// 1970).  Returns 0, or -1 on a bad text.
int date_from_text(const char* text, int64_t* secs);
// Name of one resolver option bit; "?0x%lx?" for anything else.
const char* option_name(unsigned long bit);
// Well-known service name of a port, else its number.
const char* service_name(int port);
// Protocol name of a protocol number, else the number.
const char* protocol_name(int proto);
// Labels of a text name: its dots, minus one for a leading "*" (when there
// are dots), plus one when it is not empty and does not end with ".".
int label_count(const char* name);

// ---- LOC ---------------------------------------------------------------
// Parses LOC text (latitude and longitude in either order, altitude, then
// optional size, horizontal and vertical precision) into 16 bytes of RDATA.
// Returns 16, or 0 on error.
int loc_from_text(const char* text, uint8_t out[LOC_RDATA_SIZE]);
// Text of 16 bytes of LOC RDATA into buf (bufsiz bytes, LOC_TEXT_MAX always
// suffices; the text is cut to fit).  Returns buf.
char* loc_to_text(const uint8_t in[LOC_RDATA_SIZE], char* buf, size_t bufsiz);

// ---- addresses -----------------------------------------------------------
// Value of one hexadecimal digit (either case), or -1.
int hex_value(char c);
// Text of an IPv4 (AF_INET, 4 bytes) or IPv6 (AF_INET6, 16 bytes) address
// into buf.  Returns buf, or null for another family or a buffer too small.
const char* addr_to_text(int af, const void* src, char* buf, size_t bufsiz);
// Parses IPv6 text (up to eight hex groups, one "::", an optional dotted
// IPv4 tail) into 16 bytes.  Returns 1, or 0 on a bad text.
int ipv6_from_text(const char* text, uint8_t out[16]);
// Parses hexadecimal NSAP text ("+", "." and "/" ignored between digit
// pairs; an optional leading "0x") into buf.  Returns the byte count, 0 on
// error; at most bufsiz bytes are read.
int nsap_from_text(const char* text, uint8_t* buf, int bufsiz);
// Text of at most 255 NSAP bytes as upper-case hex pairs with dots after
// bytes 1, 3, 5 ... into buf (NSAP_TEXT_MAX bytes) or, when buf is null, a
// buffer of the routine.  Returns the text.
const char* nsap_to_text(int n, const uint8_t* bytes, char* buf);

// ---- base64 --------------------------------------------------------------
// Encodes n bytes into dst (dstsiz bytes, text and NUL).  Returns the text
// length, or -1 when it does not fit.
int base64_encode(const uint8_t* src, size_t n, char* dst, size_t dstsiz);
// Decodes base64 text (white space skipped) into dst of dstsiz bytes, or
// only counts when dst is null.  Returns the byte count, or -1 on a bad
// text or when the output does not fit.
int base64_decode(const char* src, uint8_t* dst, size_t dstsiz);
