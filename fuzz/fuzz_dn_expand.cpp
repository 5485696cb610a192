// Name expansion over arbitrary bytes: dn_expand and name_skip must agree
// on the length of every name dn_expand accepts, stay inside the message
// and the output buffer, and what expands must compress back to itself.
//
// Input: byte 0 and 1 choose the offset of the name, byte 2 the size of
// the text buffer; the rest is the message.
#include "resolver/wire.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct walk_result {
    int wire = 0;      // label octets incl. length bytes, without the root
    bool nul = false;  // a label holds a zero byte (the text stops there)
};

// Walks a name dn_expand has accepted, so every step stays in bounds.
walk_result walk(const uint8_t* msg, size_t off)
{
    walk_result r;
    for (int steps = 0; steps < 1000; ++steps) {
        const uint8_t n = msg[off];
        if (n == 0)
            break;
        if ((n & 0xC0) == 0xC0) {
            off = (size_t(n & 0x3F) << 8) | msg[off + 1];
            continue;
        }
        if (std::memchr(msg + off + 1, 0, n) != nullptr)
            r.nul = true;
        r.wire += n + 1;
        off += size_t(n) + 1;
    }
    return r;
}

bool equal_nocase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (ascii_lower(uint8_t(*a)) != ascii_lower(uint8_t(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const size_t msglen = size - 3;
    const size_t off = ((size_t(data[0]) << 8) | data[1]) % msglen;
    const int dstsiz = data[2] == 0 ? DNS_NAME_TEXT_MAX : data[2];
    // Exact-size heap copies so any read or write past an end is caught.
    std::vector<uint8_t> msg(data + 3, data + size);
    std::vector<char> text(static_cast<size_t>(dstsiz));

    const uint8_t* m = msg.data();
    const uint8_t* eom = m + msglen;
    const int n = dn_expand(m, eom, m + off, text.data(), dstsiz);
    const int skip = name_skip(m + off, eom);
    if (skip > int(msglen - off))
        std::abort();
    if (n < 0)
        return 0;
    if (n != skip || n > int(msglen - off))
        std::abort();
    if (std::memchr(text.data(), 0, text.size()) == nullptr)
        std::abort();

    msg_cursor cur(msg, off);
    char cur_text[DNS_NAME_TEXT_MAX];
    if (dstsiz == DNS_NAME_TEXT_MAX && (cur.name(cur_text, sizeof cur_text) != n || cur.pos() != off + size_t(n)))
        std::abort();

    const walk_result w = walk(m, off);
    if (w.nul)
        return 0;  // zero bytes pass through unescaped and cut the text

    // Without a table: the exact wire form back.
    uint8_t wire[DNS_NAME_WIRE_MAX];
    const int c = dn_comp(text.data(), wire, sizeof wire, nullptr, nullptr);
    if (w.wire + 1 > DNS_NAME_WIRE_MAX) {
        if (c != -1)
            std::abort();
        return 0;
    }
    if (c != w.wire + 1)
        std::abort();
    char back[DNS_NAME_TEXT_MAX];
    if (dn_expand(wire, wire + c, wire, back, sizeof back) != c || std::strcmp(back, text.data()) != 0)
        std::abort();

    // With a table holding the original name: compressed against it, the
    // result reads back as the same name (ignoring case).
    std::vector<uint8_t> out(msglen + DNS_NAME_WIRE_MAX);
    std::memcpy(out.data(), m, msglen);
    const uint8_t* dnptrs[8] = {out.data(), out.data() + off, nullptr};
    const int cc = dn_comp(text.data(), out.data() + msglen, DNS_NAME_WIRE_MAX, dnptrs, dnptrs + 8);
    if (cc <= 0 || cc > c)
        std::abort();
    if (dn_expand(out.data(), out.data() + msglen + size_t(cc), out.data() + msglen, back, sizeof back) != cc)
        std::abort();
    if (!equal_nocase(back, text.data()))
        std::abort();
    return 0;
}
