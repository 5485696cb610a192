// Fuzzes the transfer agent's reading of transfer messages: the checks on
// the serial answer, and every record of the message through print_output
// as the transfer loop passes them.  The first input byte picks the mode
// (bit 0 stub zone, bit 1 a serial held, bit 2 the stub's NS query after
// its first SOA); the rest is the message.  Whatever is written must stay
// master-file text in which no record can start a directive other than
// $ORIGIN.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "xfer.h"

namespace {

// Aborts when a line of the file that is not the continuation of an
// escaped line end starts a directive other than $ORIGIN.
void check_text(FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string line;
    bool continued = false;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c != '\n') {
            line.push_back(char(c));
            continue;
        }
        if (!continued && !line.empty() && line[0] == '$' && line.rfind("$ORIGIN ", 0) != 0)
            std::abort();
        size_t bs = 0;
        while (bs < line.size() && line[line.size() - 1 - bs] == '\\')
            bs++;
        continued = bs % 2 == 1;
        line.clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 + 65535)
        return 0;
    // Log lines go nowhere: the system directory does not exist.
    static const bool env = setenv("ZONOD_SYSTEM_DIR", "/nonexistent/fuzz_print_output/", 1) == 0;
    static FILE* out = std::tmpfile();
    if (!env || out == nullptr)
        return 0;
    if (::ftruncate(fileno(out), 0) != 0)
        return 0;
    std::rewind(out);

    static xfer_state xs;
    xs = xfer_state{};
    const uint8_t mode = data[0];
    xs.zone.z_type = (mode & 1) ? Z_STUB : Z_SECONDARY;
    xs.zone.z_serial = (mode & 2) ? 4294967290u : 0;
    std::strcpy(xs.zone.z_origin, "example.test");
    xs.out = out;
    xs.out_path = "fuzz-output";
    xs.quiet = true;
    xfer_reset(xs);
    xs.stub_query_type = (mode & 4) ? T_NS : T_SOA;
    if (mode & 4) {
        // The stub's NS query follows its first SOA.
        xs.soa_count = 1;
        xs.zone_start.z_serial = 5;
    }

    const int len = int(size - 1);
    static uint8_t msg[65536];
    std::memcpy(msg, data + 1, size_t(len));
    uint32_t serial = 0;
    (void)soa_answer_check(xs, msg, len, "127.0.0.1", &serial);

    // The records as the transfer loop passes them.
    int pos = xfer_first_record(msg, len);
    dns_header h;
    if (pos >= 0 && header_get({msg, size_t(len)}, &h)) {
        int count = h.ancount;
        if (xs.zone.z_type == Z_STUB)
            count += int(h.nscount) + int(h.arcount);
        for (int i = 0; i < count; i++) {
            const int n = print_output(xs, msg, len, pos);
            if (n <= 0)
                break;
            pos += n;
            if (pos > len)
                std::abort();
        }
    }
    check_text(out);
    return 0;
}
