// The agent's IXFR reader over arbitrary messages: the records of the
// answer section taken uncompressed and read in turn must stay inside the
// message; a complete answer applied to a small copy gives only
// well-formed records.  The same bytes also go to the reader of the
// agent's copy file.
//
// Input: one message of an IXFR answer for "z.test" (class IN).
#include <cstdlib>
#include <string>

#include "resolver/rr_wire.h"
#include "resolver/wire.h"
#include "xfer.h"

namespace {

std::string name_wire(const char* text)
{
    uint8_t b[DNS_NAME_WIRE_MAX];
    const int n = dn_comp(text, b, sizeof b, nullptr, nullptr);
    return std::string(reinterpret_cast<const char*>(b), size_t(n));
}

void check(const wire_record& rr)
{
    if (!wire_rr_valid({reinterpret_cast<const uint8_t*>(rr.data()), rr.size()}))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string origin = name_wire("z.test");
    const std::span<const uint8_t> msg(data, size);
    if (size >= size_t(DNS_HEADER_SIZE)) {
        ixfr_reader r;
        r.origin = origin;
        r.cls = C_IN;
        msg_cursor c(msg, DNS_HEADER_SIZE);
        for (int i = 0; i < get_u16(data + 4); i++) {
            c.skip_name();
            c.skip(DNS_QUESTION_FIXED);
        }
        size_t pos = c.err() ? size : c.pos();
        const char* why = nullptr;
        for (int i = 0; i < get_u16(data + 6) && pos < size; i++) {
            wire_record rr;
            const int n = wire_rr_take(msg, pos, rr);
            if (n < 0)
                break;
            if (size_t(n) > size - pos)
                std::abort();
            check(rr);
            pos += size_t(n);
            if (ixfr_take(r, rr, &why) != 0)
                break;
        }
        xfer_copy copy;
        copy.held = true;
        copy.soa = r.soa.empty() ? std::string() : r.soa;
        std::vector<wire_record> records;
        wire_record top;
        if (!copy.soa.empty() && ixfr_result(r, copy, records, top, &why) == 0) {
            check(top);
            for (const wire_record& rr : records)
                check(rr);
        }
    }
    xfer_copy back;
    const char* why = nullptr;
    if (copy_decode(msg, {reinterpret_cast<const uint8_t*>(origin.data()), origin.size()}, C_IN, back, &why) ==
        0) {
        check(back.soa);
        for (const wire_record& rr : back.records)
            check(rr);
    }
    return 0;
}
