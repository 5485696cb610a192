// EDNS(0): the OPT pseudo-record of a message (found, checked and read;
// written into answers and queries) and its cookie option.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// ---- sizes and codes -----------------------------------------------------------
inline constexpr int EDNS_PAYLOAD_DEFAULT = 1232;  // UDP payload offered unless set
inline constexpr int EDNS_PAYLOAD_MIN = 512;       // a smaller offer counts as 512
inline constexpr int EDNS_PAYLOAD_MAX = 4096;      // largest payload the buffers hold
inline constexpr int EDNS_OPT_FIXED = 11;          // root owner, TYPE, CLASS, TTL, RDLENGTH
inline constexpr int EDNS_OPTION_HEADER = 4;       // option code, option length
inline constexpr int EDNS_OPT_COOKIE = 10;         // option code of COOKIE
inline constexpr int COOKIE_CLIENT_LEN = 8;
inline constexpr int COOKIE_SERVER_MIN = 8;
inline constexpr int COOKIE_SERVER_MAX = 32;
inline constexpr int COOKIE_MAX = COOKIE_CLIENT_LEN + COOKIE_SERVER_MAX;
// Room an OPT record with a cookie of the largest size takes.
inline constexpr int EDNS_OPT_ROOM = EDNS_OPT_FIXED + EDNS_OPTION_HEADER + COOKIE_MAX;
inline constexpr uint16_t EDNS_FLAG_DO = 0x8000;  // DNSSEC OK
inline constexpr int R_BADVERS = 16;              // extended RCODE (12 bits)
inline constexpr int R_BADCOOKIE = 23;

// What the OPT record of a message says.
struct edns_info {
    bool present = false;   // the message holds one well-formed OPT record
    uint16_t payload = 0;   // its CLASS: the sender's UDP payload size
    uint8_t ext_rcode = 0;  // the upper 8 bits of the 12-bit RCODE
    uint8_t version = 0;
    uint16_t flags = 0;               // DO and the bits not yet defined
    size_t opt_pos = 0;               // offset of the record in the message
    size_t opt_len = 0;               // its length
    int cookie_len = 0;               // bytes of the COOKIE option, 0 when absent
    bool cookie_malformed = false;    // a COOKIE option of a length no cookie has
    uint8_t cookie[COOKIE_MAX] = {};  // client cookie, then server cookie (if any)
};

enum class edns_scan {
    none,     // no OPT record (or the message is malformed before one is met)
    ok,       // exactly one OPT record, at the root, in the additional section
    formerr,  // two OPT records, one outside the additional section, one not at
              // the root, or options that overrun the record
};

// Walks every section of the message by its header counts and reads its OPT
// record into *out (cleared first).  A message whose records cannot be
// walked to the end of those counts gives none unless an OPT record was
// already seen (then what was read of it stands): the caller's own parser
// judges the rest.
[[nodiscard]] edns_scan edns_find(std::span<const uint8_t> msg, edns_info* out);

// Writes an OPT record at p (room bytes there): payload, the upper bits of
// rcode (the full 12-bit code), flags (the DO bit and version 0) and the
// options (optlen bytes, already in wire form).  Returns its length, or -1
// when it does not fit.
[[nodiscard]] int edns_put(uint8_t* p, int room, uint16_t payload, int rcode, uint16_t flags,
                           const uint8_t* opts, int optlen);

// Writes one option (code, data of len bytes) at p; its length or -1.
[[nodiscard]] int edns_put_option(uint8_t* p, int room, uint16_t code, const uint8_t* data,
                                  int len);

// Appends an OPT record (payload, flags, version 0, the given options) to
// the query of len bytes in buf (bufsize bytes) and counts it in ARCOUNT.
// Returns the new length, or -1 when it does not fit (buf unchanged).
[[nodiscard]] int edns_append(uint8_t* buf, int len, int bufsize, uint16_t payload,
                              uint16_t flags, const uint8_t* opts, int optlen);

// Removes the OPT record found by edns_find from the message of len bytes
// at msg (moves the bytes after it down, counts one record less in ARCOUNT).
// Returns the new length.
int edns_strip(uint8_t* msg, int len, const edns_info& e);

// The UDP answer size for a request: 512 without EDNS, else the requester's
// payload and ours, the smaller, never below 512.
int edns_udp_limit(const edns_info& e, int ours);

// The 12-bit RCODE of a message with the given OPT record.
int edns_rcode(const uint8_t* msg, const edns_info& e);
