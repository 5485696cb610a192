// Helpers of the agent's tests: a transfer state writing to a temporary
// file, and transfer messages built by hand.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "print_test_util.h"
#include "xfer.h"

namespace xfer_test {

using print_test::bytes;

// An AXFR-style message: a response header with one question for the zone
// and the given records in the answer section.
inline bytes axfr_message(const std::string& zone, const std::vector<bytes>& records, uint8_t rcode = 0)
{
    bytes m = print_test::header(0x1234, 0x84, rcode, 1, unsigned(records.size()), 0, 0);
    print_test::append(m, print_test::wire_name(zone));
    print_test::add16(m, T_AXFR);
    print_test::add16(m, C_IN);
    for (const bytes& r : records)
        print_test::append(m, r);
    return m;
}

inline bytes soa_rdata(const std::string& mname, const std::string& rname, uint32_t serial, uint32_t minimum,
                       uint32_t refresh = 3600, uint32_t retry = 600, uint32_t expire = 86400)
{
    bytes b = print_test::wire_name(mname);
    print_test::append(b, print_test::wire_name(rname));
    for (uint32_t v : {serial, refresh, retry, expire, minimum})
        print_test::add32(b, v);
    return b;
}

// A transfer state for zone with its output in a temporary file.
class transfer {
public:
    explicit transfer(const std::string& zone, uint32_t held = 0, int type = Z_SECONDARY)
    {
        xs.zone.z_type = type;
        std::snprintf(xs.zone.z_origin, sizeof xs.zone.z_origin, "%s", zone.c_str());
        xs.zone.z_serial = held;
        xs.out = std::tmpfile();
        xs.out_path = "test-output";
        xfer_reset(xs);
    }
    ~transfer()
    {
        if (xs.out != nullptr)
            std::fclose(xs.out);
    }
    transfer(const transfer&) = delete;
    transfer& operator=(const transfer&) = delete;

    // Passes every answer record of the message to print_output, as the
    // transfer loop does.  Returns the first negative result, else the
    // offset reached.
    int feed_message(bytes msg)
    {
        last = msg;
        int pos = 12;
        pos += name_skip(last.data() + pos, last.data() + last.size()) + 4;
        const int an = (last[6] << 8) | last[7];
        for (int i = 0; i < an; i++) {
            const int n = print_output(xs, last.data(), int(last.size()), pos);
            if (n < 0)
                return n;
            pos += n;
        }
        return pos;
    }
    int feed(const std::vector<bytes>& records) { return feed_message(axfr_message(xs.zone.z_origin, records)); }

    // Response code print_output left in the last message.
    int rcode() const { return last.size() > 3 ? last[3] & 0x0F : -1; }

    std::string text()
    {
        std::fflush(xs.out);
        std::string s;
        std::rewind(xs.out);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, xs.out)) > 0)
            s.append(buf, n);
        std::fseek(xs.out, 0, SEEK_END);
        return s;
    }

    xfer_state xs;
    bytes last;
};

}  // namespace xfer_test
