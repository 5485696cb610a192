// Server cookies (DNS cookies with the interoperable server cookie layout):
// made for a client cookie and the client's address from the server's
// secret, and checked when a client sends one back.
//
// Threads: main thread (the secrets are the settings', written only while
// the boot file is read).
#pragma once

#include "resolver/netaddr.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "resolver/edns.h"

inline constexpr int SERVER_COOKIE_LEN = 16;       // version, reserved, time, hash
inline constexpr uint32_t COOKIE_LIFETIME = 3600;  // seconds a cookie is accepted
inline constexpr uint32_t COOKIE_RENEW = 1800;     // older cookies are replaced
inline constexpr uint32_t COOKIE_FUTURE = 300;     // seconds of clock skew allowed

// Writes the server cookie for the client cookie cc (8 bytes), the client
// address (addrlen bytes, 4 or 16, network order) and the time now under
// the 16-byte secret into out (SERVER_COOKIE_LEN bytes).
void server_cookie_make(const uint8_t* secret, const uint8_t* cc, const uint8_t* addr,
                        size_t addrlen, uint32_t now, uint8_t* out);

// True when sc (sclen bytes) is a server cookie made for cc and addr by
// secret within COOKIE_LIFETIME seconds before now (or COOKIE_FUTURE after).
bool server_cookie_valid(const uint8_t* secret, const uint8_t* cc, const uint8_t* sc,
                         int sclen, const uint8_t* addr, size_t addrlen, uint32_t now);

// The COOKIE option of the answer to a request with e (a client cookie in
// it), written at out (EDNS_OPTION_HEADER + COOKIE_MAX bytes): the client
// cookie and the server cookie the request brought when it is valid and
// younger than COOKIE_RENEW seconds, else a new one.  Returns the option's
// length, or 0 when the request holds no cookie or cookies are off.
int cookie_answer_option(const edns_info& e, const net_sockaddr& from, uint32_t now,
                         uint8_t* out);
