// Whole messages printed as text for debugging and the lookup tool.
#include "resolver/print.h"
#include "resolver/res.h"
#include "resolver/wire.h"

#include <cstdio>
#include <span>

namespace {

// Whether the resolver state is ready; the printer initialises it first
// like every other resolver routine.
bool resolver_ready() { return (resolver.options & RES_OPT_INIT) != 0 || resolver_init() == 0; }

}  // namespace

// Walks the message with one cursor in wire order, since the start of each item is known only once
// the one before it has been read. Text goes out as the reading proceeds, so a damaged message
// still shows what came before the bad spot, then a remark, and printing stops there.
void query_print(const uint8_t* msg, int len, FILE* out)
{
    if (!resolver_ready())
        return;
    if (len < 0 || (msg == nullptr && len > 0))
        return;
    const uint8_t* const eom = msg + len;
    dns_header h;
    if (!header_get(std::span<const uint8_t>(msg, size_t(len)), &h)) {
        std::fputs("\n;; ...truncated\n", out);
        return;
    }
    // Masking with 0xf keeps both table indexes within 0 to 15.
    std::fprintf(out, ";; ->>HEADER<<- opcode: %s, status: %s, id: %d\n", opcode_names[h.opcode & 0xf],
                 rcode_names[h.rcode & 0xf], int(h.id));
    std::fputs(";; flags:", out);
    const struct {
        uint8_t set;
        const char* text;
    } flags[] = {{h.qr, " qr"}, {h.aa, " aa"}, {h.tc, " tc"}, {h.rd, " rd"}, {h.ra, " ra"}, {h.z, " UNUSED-BIT-ON"}, {h.ad, " ad"}, {h.cd, " cd"}};
    for (const auto& f : flags)
        if (f.set)
            std::fputs(f.text, out);
    std::fprintf(out, "; Ques: %d, Ans: %d, Auth: %d, Addit: %d\n", int(h.qdcount), int(h.ancount),
                 int(h.nscount), int(h.arcount));

    msg_cursor c(std::span<const uint8_t>(msg, size_t(len)), DNS_HEADER_SIZE);
    // Both helpers return void, so "return truncated();" prints the remark and leaves query_print
    // in one statement.
    auto truncated = [out]() { std::fputs("\n;; ...truncated\n", out); };
    auto malformed = [out]() { std::fputs("\n;; ...malformed\n", out); };

    if (h.qdcount != 0) {
        std::fputs(";; QUESTIONS:\n", out);
        for (int i = 0; i < h.qdcount; i++) {
            std::fputs(";;\t", out);
            if (c.remaining() == 0)
                return truncated();
            // cname_print works on raw pointers and does not move the cursor, so the pointer it
            // returns, just past the name, is turned into an offset for seek.
            const uint8_t* next = cname_print(c.here(), msg, len, out);
            if (next == nullptr)
                return malformed();
            c.seek(size_t(next - msg));
            if (c.remaining() < 2)
                return truncated();
            std::fprintf(out, ", type = %s", type_name(c.u16()));
            if (c.remaining() < 2)
                return truncated();
            std::fprintf(out, ", class = %s\n", class_name(c.u16()));
            std::fputc('\n', out);
        }
    }

    const struct {
        uint16_t count;
        const char* heading;
    } sections[] = {{h.ancount, ";; ANSWERS:\n"},
                    {h.nscount, ";; AUTHORITY RECORDS:\n"},
                    {h.arcount, ";; ADDITIONAL RECORDS:\n"}};
    for (const auto& s : sections) {
        if (s.count == 0)
            continue;
        std::fputs(s.heading, out);
        for (int i = 0; i < s.count; i++) {
            // The header's count can promise more records than the bytes hold. Running out between
            // records is reported as truncated, while a record that breaks off inside rr_print is
            // reported as malformed.
            if (c.remaining() == 0)
                return truncated();
            const uint8_t* next = rr_print(c.here(), msg, eom, out);
            if (next == nullptr || !c.seek(size_t(next - msg)))
                return malformed();
        }
        std::fputc('\n', out);
    }
}

// Passes DNS_PACKET_MAX as the length, so msg must be readable for that many bytes whatever the
// size of the message in it.
void query_print(const uint8_t* msg, FILE* out) { query_print(msg, DNS_PACKET_MAX, out); }
