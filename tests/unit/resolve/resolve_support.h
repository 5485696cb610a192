// Helpers of the recursion tests: fresh tables, zone table and query table
// per test, a fixed clock, a send hook that keeps every upstream message,
// builders of records and of response messages.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "db.h"
#include "log_capture.h"
#include "pending_query.h"
#include "records.h"
#include "resolve.h"
#include "resolver/wire.h"
#include "test_support.h"
#include "zone.h"

// One message sent upstream (kept by the hook instead of leaving).
struct sent_msg {
    int slot;
    net_sockaddr to;
    std::vector<uint8_t> msg;
};
extern std::vector<sent_msg> sent;

// Network-order address of dotted text.
uint32_t ip(const char* dotted);
sockaddr_in sockaddr_of(const char* dotted, uint16_t port);
std::vector<uint8_t> a_data(const char* dotted);

// Sets the clock (tt) to ms since the epoch.
void set_time_ms(int64_t ms);
// Runs the first retry of the schedule at its time; false when the
// schedule is empty.
bool run_first_retry();

// A DNS message under construction: header fields, then sections in order.
struct msg_builder {
    std::vector<uint8_t> m;
    msg_builder(uint16_t id, uint16_t flags);
    msg_builder& question(const char* name, int type, int cls = C_IN);
    // A record with its RDATA given as wire bytes; counts go to section
    // sect (ANSECT, NSSECT, ARSECT).
    msg_builder& rr(int sect, const char* name, int type, uint32_t ttl,
                    const std::vector<uint8_t>& rdata, int cls = C_IN);
    // Wire form of a name (uncompressed).
    static std::vector<uint8_t> name(const char* text);
    std::vector<uint8_t> bytes() const { return m; }
};
inline constexpr uint16_t F_QR = 0x8000, F_AA = 0x0400, F_TC = 0x0200, F_RD = 0x0100;

class ResolveTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    int add_zone(const char* origin, uint8_t type = Z_PRIMARY);
    // A cached record at name (expiry now + ttl), credibility cred.
    datum* cache(const char* name, int type, const std::vector<uint8_t>& data,
                 uint32_t ttl = 3600, unsigned cred = DB_C_ANSWER);
    // Records of name of that type in main_table.
    std::vector<datum*> records(const char* name, int type, hash_table* htp = nullptr)
    {
        return records_at(name, type, htp);
    }
    // The NS records of name (held: free with free_nsp), null-ended.
    std::vector<datum*> ns_list(const char* name);
};
