// The readers of record-data text: the first byte picks a reader (generic
// data, SVCB parameters, or one field kind), the rest is the text.  What a
// reader accepts is printed again from the wire form it gave; SVCB
// parameters and generic data must read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resolver/rrtype.h"
#include "resolver/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    const int pick = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (text.find('\0') != std::string::npos)
        return 0;
    static uint8_t wire[65536];
    static char shown[65536 * 4 + 64];
    static uint8_t again[65536];
    const char* err = nullptr;
    int n = 0;
    int type = 0;
    if (pick == 0) {
        n = generic_from_text(text.c_str(), wire, sizeof wire, &err);
        type = 65280;
    } else if (pick == 1) {
        // The parameters after a priority and the root target, as in SVCB.
        wire[0] = 0;
        wire[1] = 1;
        wire[2] = 0;
        n = svc_params_from_text(text.c_str(), wire + 3, sizeof wire - 3, &err);
        if (n >= 0)
            n += 3;
        type = T_SVCB;
    } else {
        const rr_kind kind = rr_kind(pick % (int(rr_kind::opaque) + 1));
        n = rfield_from_text(kind, text.c_str(), wire, sizeof wire, &err);
        if (n < 0 && err == nullptr)
            std::abort();
        return 0;
    }
    if (n < 0) {
        if (err == nullptr)
            std::abort();
        return 0;
    }
    const int t = rdata_text(type, wire, size_t(n), 0, size_t(n), shown, sizeof shown);
    if (t < 0)
        std::abort();
    // Read the text back: generic data whole, SVCB parameters after the
    // "1 . " the printer put before them.
    const char* back = shown;
    int m = -1;
    if (pick == 0) {
        if (std::strncmp(back, "\\# ", 3) != 0)
            std::abort();
        m = generic_from_text(back + 3, again, sizeof again, &err);
    } else {
        if (std::strncmp(back, "1 .", 3) != 0)
            std::abort();
        again[0] = 0;
        again[1] = 1;
        again[2] = 0;
        m = svc_params_from_text(back + 3, again + 3, sizeof again - 3, &err);
        if (m >= 0)
            m += 3;
    }
    if (m != n || std::memcmp(wire, again, size_t(n)) != 0)
        std::abort();
    return 0;
}
