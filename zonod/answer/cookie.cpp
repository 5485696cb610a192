// Server cookies: the hash is SipHash-2-4 over the client cookie, the
// version, reserved and time fields and the client address.
#include "cookie.h"

#include <cstring>

#include "resolver/siphash.h"
#include "resolver/wire.h"
#include "settings.h"

namespace {

constexpr uint8_t cookie_version = 1;

}  // namespace

void server_cookie_make(const uint8_t* secret, const uint8_t* cc, const uint8_t* addr,
                        size_t addrlen, uint32_t now, uint8_t* out)
{
    uint8_t in[COOKIE_CLIENT_LEN + 8 + 16];
    if (addrlen > 16)
        addrlen = 16;
    memcpy(in, cc, COOKIE_CLIENT_LEN);
    uint8_t* p = in + COOKIE_CLIENT_LEN;
    p[0] = cookie_version;
    p[1] = p[2] = p[3] = 0;
    put_u32(now, p + 4);
    memcpy(p + 8, addr, addrlen);
    uint64_t h = siphash24(secret, in, COOKIE_CLIENT_LEN + 8 + addrlen);
    memcpy(out, p, 8);
    for (int i = 0; i < 8; i++)
        out[8 + i] = uint8_t(h >> (8 * i));
}

bool server_cookie_valid(const uint8_t* secret, const uint8_t* cc, const uint8_t* sc,
                         int sclen, const uint8_t* addr, size_t addrlen, uint32_t now)
{
    if (sclen != SERVER_COOKIE_LEN || sc[0] != cookie_version)
        return false;
    uint32_t made = get_u32(sc + 4);
    // Serial-number arithmetic: the clock wraps in 2106.
    int32_t age = int32_t(now - made);
    if (age > int32_t(COOKIE_LIFETIME) || age < -int32_t(COOKIE_FUTURE))
        return false;
    uint8_t want[SERVER_COOKIE_LEN];
    server_cookie_make(secret, cc, addr, addrlen, made, want);
    return memcmp(want, sc, SERVER_COOKIE_LEN) == 0;
}

int cookie_answer_option(const edns_info& e, const net_sockaddr& from, uint32_t now,
                         uint8_t* out)
{
    if (no_cookies || e.cookie_len < COOKIE_CLIENT_LEN)
        return 0;
    // The client's address of either family: 4 or 16 bytes.
    const net_addr client = na_sockaddr_addr(from);
    const uint8_t* addr = client.bytes;
    const size_t alen = size_t(na_bits(client) / 8);
    const uint8_t* cc = e.cookie;
    const uint8_t* sc = e.cookie + COOKIE_CLIENT_LEN;
    int sclen = e.cookie_len - COOKIE_CLIENT_LEN;
    uint8_t data[COOKIE_CLIENT_LEN + SERVER_COOKIE_LEN];
    memcpy(data, cc, COOKIE_CLIENT_LEN);
    // A cookie of ours that is still young is given back as it came, so
    // that a client's cookie changes only every COOKIE_RENEW seconds; any
    // other (older, made under a previous secret, or not ours) is replaced.
    if (sclen == SERVER_COOKIE_LEN && int32_t(now - get_u32(sc + 4)) < int32_t(COOKIE_RENEW) &&
        server_cookie_valid(cookie_secret, cc, sc, sclen, addr, alen, now))
        memcpy(data + COOKIE_CLIENT_LEN, sc, SERVER_COOKIE_LEN);
    else
        server_cookie_make(cookie_secret, cc, addr, alen, now, data + COOKIE_CLIENT_LEN);
    return edns_put_option(out, EDNS_OPTION_HEADER + COOKIE_MAX, EDNS_OPT_COOKIE, data,
                           int(sizeof data));
}
