// The SvcParam keys of SVCB and HTTPS records and their names.
#pragma once

#include <cstddef>

inline constexpr int SVC_MANDATORY = 0, SVC_ALPN = 1, SVC_NO_DEFAULT_ALPN = 2, SVC_PORT = 3,
                     SVC_IPV4HINT = 4, SVC_ECH = 5, SVC_IPV6HINT = 6, SVC_DOHPATH = 7;

// The name of a key ("alpn", or "key<n>" for a key without one) into buf.
void svc_key_text(int key, char* buf, size_t bufsiz);
// The key of a name or of "key<n>"; -1 when neither.
int svc_key_from_text(const char* text, size_t len);
