// SipHash-2-4: the keyed 64-bit hash the server cookies are made with.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int SIPHASH_KEY_LEN = 16;

// The SipHash-2-4 of len bytes at data under the 16-byte key.
uint64_t siphash24(const uint8_t* key, const uint8_t* data, size_t len);
