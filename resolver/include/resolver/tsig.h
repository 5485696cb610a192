// Transaction signatures (TSIG, RFC 8945) with HMAC-SHA1, -SHA256 and
// -SHA512 (OpenSSL's libcrypto): keys, signing a message, and checking the
// signature of one message or of every message of a transfer stream.
//
// A tsig_chain carries what links the messages of one exchange: the MAC of
// the request, then of every signed answer message, and the answer
// messages without a TSIG of their own since the last signed one (a stream
// may leave out up to 99 in a row; the next signature covers them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resolver/wire.h"

inline constexpr int TSIG_FUDGE = 300;          // seconds of clock difference allowed
inline constexpr size_t TSIG_SECRET_MAX = 128;  // bytes of a key's secret
inline constexpr size_t TSIG_MAC_MAX = 64;      // HMAC-SHA512
inline constexpr int TSIG_UNSIGNED_MAX = 99;    // unsigned messages in a row in a stream

// TSIG error codes (the TSIG record's error field; RCODE NOTAUTH).
inline constexpr int TSIG_BADSIG = 16;
inline constexpr int TSIG_BADKEY = 17;
inline constexpr int TSIG_BADTIME = 18;

enum class tsig_alg : uint8_t {
    none,
    hmac_sha1,
    hmac_sha256,
    hmac_sha512
};

struct tsig_key {
    char name[DNS_NAME_TEXT_MAX] = "";  // no trailing dot, lower case
    tsig_alg alg = tsig_alg::none;
    uint8_t secret[TSIG_SECRET_MAX] = {};
    size_t secret_len = 0;
};

struct tsig_chain {
    uint8_t mac[TSIG_MAC_MAX] = {};
    size_t mac_len = 0;                  // 0: nothing signed yet (a request comes first)
    bool first_answer = true;            // the next answer signature covers all variables
    std::vector<uint8_t> unsigned_data;  // messages without TSIG since the last signed one
    int unsigned_run = 0;
};

// Results (0 is success).
inline constexpr int TSIG_E_FORMAT = -1;   // no TSIG where one must be, or a malformed one
inline constexpr int TSIG_E_BADKEY = -2;   // unknown key name or algorithm
inline constexpr int TSIG_E_BADSIG = -3;   // the MAC does not match
inline constexpr int TSIG_E_BADTIME = -4;  // signed outside the fudge
inline constexpr int TSIG_E_SPACE = -5;    // no room for the record
inline constexpr int TSIG_E_PEER = -6;     // the peer's TSIG reports an error (peer_error)
inline constexpr int TSIG_E_CRYPTO = -7;   // the HMAC could not be computed

// A short text for a result ("BADSIG", ...).
const char* tsig_strerror(int code);

// The algorithm of a name ("hmac-sha256", trailing dot and case ignored);
// tsig_alg::none when unknown.  And the name of an algorithm.
tsig_alg tsig_alg_from_text(const char* text);
const char* tsig_alg_text(tsig_alg alg);

// A key from its name, algorithm name and base64 secret.  0, or
// TSIG_E_BADKEY (unknown algorithm, bad or empty secret, bad name).
int tsig_key_make(const char* name, const char* alg, const char* secret64, tsig_key* out);

// Wipes the key, its secret first (the store cannot be optimised away).
void tsig_key_wipe(tsig_key* k);

// Reads the first key of a key file: a line "NAME ALGORITHM BASE64SECRET"
// (blank lines and lines starting with ';' or '#' skipped).  0, or -1 with
// errno for a file that cannot be read, or TSIG_E_BADKEY.
int tsig_key_file(const char* path, tsig_key* out);

// Signs msg (len bytes in a buffer of cap) with key: appends the TSIG record
// and counts it in ARCOUNT; *out_len the new length.  An empty chain signs
// a request; otherwise an answer to the exchange whose MAC the chain holds
// (the first one with all variables, later ones of a stream with the
// timers only).  The chain then holds this message's MAC.  now: seconds
// since 1970.
int tsig_sign(uint8_t* msg, size_t len, size_t cap, const tsig_key& key, tsig_chain& chain,
              uint64_t now, size_t* out_len);

// Whether the message ends with a TSIG record (the last of its additional
// section); its offset in *at.
bool tsig_find(const uint8_t* msg, size_t len, size_t* at);

// Checks the TSIG of msg against the key (the one of the exchange: its name
// and algorithm must match) and the chain, as tsig_sign made it; on success
// the chain holds its MAC.  *len becomes the length without the TSIG (and
// ARCOUNT goes down).  A message of a stream (chain not empty and not the
// first answer) without a TSIG is added to the chain's unsigned data and
// passes while no more than TSIG_UNSIGNED_MAX come in a row (must_sign:
// it must carry one).  peer_error receives the record's error field.
int tsig_verify(uint8_t* msg, size_t* len, const tsig_key& key, tsig_chain& chain, uint64_t now,
                bool must_sign, uint16_t* peer_error);
