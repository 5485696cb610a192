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
        for (int i = 0; i < hdr_count(data, QDSECT); i++) {
            c.skip_name();
            c.skip(DNS_QUESTION_FIXED);
        }
        const char* why = nullptr;
        for (int i = 0; i < hdr_count(data, ANSECT) && !c.err(); i++) {
            wire_record rr;
            const size_t pos = c.pos();
            if (!wire_rr_take(c, rr))
                break;
            if (c.pos() <= pos || c.pos() > size)
                std::abort();
            check(rr);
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
