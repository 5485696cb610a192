// The TSIG reader over arbitrary messages: checking a request, a first
// answer and a stream message must stay inside the message and never claim
// success for bytes that no one signed with the key; a message the harness
// signs itself must check.
//
// Input: the message.
#include "resolver/tsig.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const tsig_key& fuzz_key()
{
    static tsig_key k = [] {
        tsig_key key;
        if (tsig_key_make("fuzz.key", "hmac-sha256", "ZnV6eiBrZXkgb2YgdGhlIGhhcm5lc3M=", &key) != 0)
            std::abort();
        return key;
    }();
    return k;
}

constexpr uint64_t NOW = 1700000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    const tsig_key& key = fuzz_key();
    // As a request, as the first answer to one, as a later stream message.
    for (int kind = 0; kind < 3; kind++) {
        std::vector<uint8_t> msg(data, data + size);
        tsig_chain chain;
        if (kind > 0) {
            chain.mac_len = 32;
            std::memset(chain.mac, 0x5A, chain.mac_len);
            chain.first_answer = kind == 1;
        }
        size_t len = msg.size();
        uint16_t err = 0;
        const int r = tsig_verify(msg.data(), &len, key, chain, NOW, false, &err);
        if (len > size)
            std::abort();
        if (r == 0 && kind != 2 && len == size)
            std::abort();  // a request or first answer passes only with a TSIG
    }

    // Signed here, it checks (when the message parses at all).
    if (size < DNS_HEADER_SIZE)
        return 0;
    std::vector<uint8_t> msg(data, data + size);
    msg.resize(size + 512);
    tsig_chain mine;
    size_t signed_len = 0;
    if (tsig_sign(msg.data(), size, msg.size(), key, mine, NOW, &signed_len) != 0)
        return 0;
    size_t at = 0;
    if (!tsig_find(msg.data(), signed_len, &at))
        return 0;
    tsig_chain theirs;
    uint16_t err = 0;
    size_t len = signed_len;
    const int r = tsig_verify(msg.data(), &len, key, theirs, NOW, true, &err);
    if (at == size && r != 0)
        std::abort();
    return 0;
}
