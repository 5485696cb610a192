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
#include <cstdio>
#include <vector>

#include "resolver/netaddr.h"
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

// The fields of a request's TSIG record that a server reads before it knows
// the key, and that its error answers repeat.
struct tsig_head {
    char key[DNS_NAME_TEXT_MAX] = "";  // the key name as received (text form)
    char alg[DNS_NAME_TEXT_MAX] = "";  // the algorithm name as received
    uint64_t time_signed = 0;
    uint16_t fudge = 0;
    uint16_t orig_id = 0;
    uint16_t error = 0;
    size_t mac_len = 0;
    size_t at = 0;  // offset of the record in the message
};

// Reads the TSIG record that ends msg (len bytes).  0 with *out filled; 1
// when the message has none; TSIG_E_FORMAT when its last record is a TSIG
// that does not parse.
int tsig_head_read(const uint8_t* msg, size_t len, tsig_head* out);

// Bytes a TSIG record made with key takes at most (the other data of a
// BADTIME answer included).
size_t tsig_room(const tsig_key& key);
// Bytes the unsigned error record of tsig_put_error takes for req.
size_t tsig_error_room(const tsig_head& req);

// Appends to an answer (len bytes in a buffer of cap) the TSIG record that
// reports a request's key or MAC failure: the request's key and algorithm
// names and time, no MAC, its original id, the error (TSIG_BADKEY or
// TSIG_BADSIG).  Such an answer is never signed.  0, or TSIG_E_SPACE /
// TSIG_E_FORMAT.
int tsig_put_error(uint8_t* msg, size_t len, size_t cap, const tsig_head& req, uint16_t error,
                   size_t* out_len);

// Signs the BADTIME answer to a request whose MAC checked (the chain holds
// it, as tsig_verify leaves it on TSIG_E_BADTIME): the request's time in
// Time Signed, error BADTIME, and the server's time now in the other data.
int tsig_sign_badtime(uint8_t* msg, size_t len, size_t cap, const tsig_key& key,
                      tsig_chain& chain, uint64_t request_time, uint64_t now, size_t* out_len);

// One line of a key file, "NAME ALGORITHM BASE64SECRET [MASTER...]": the
// key, and the masters (IPv4 or IPv6 addresses) it is for; a line naming
// none is for every master that no other line names.
inline constexpr int TSIG_KEY_MASTERS_MAX = 16;
struct tsig_key_line {
    tsig_key key;
    net_addr masters[TSIG_KEY_MASTERS_MAX]{};
    int nmasters = 0;
};

// Reads every key line of an open key file into out (at most max lines;
// blank lines and lines starting with ';' or '#' skipped).  The number of
// lines read, or TSIG_E_BADKEY for a line that is no key (bad name,
// algorithm, secret or master address) or one too many; then nothing read
// is kept (the secrets are wiped).
int tsig_key_lines(FILE* f, tsig_key_line* out, int max);

// The key for master among n lines: the first line that names it, else
// the first line that names no master; null when there is neither.
const tsig_key* tsig_key_for(const tsig_key_line* lines, int n, const net_addr& master);
