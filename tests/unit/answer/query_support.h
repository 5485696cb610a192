// Helpers of the query-answering tests: a fresh database and zone table per
// test, record builders, a query builder, and a parser of the answers into
// text rows that the tables of expected results compare against.  Log
// capture and the shared helpers come from tests/unit/support.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db.h"
#include "log_capture.h"
#include "answer.h"
#include "ns_stream.h"
#include "test_support.h"
#include "zone.h"

#include <netinet/in.h>

// One message the forwarding code sent upstream (the tests' send hook
// keeps them instead of letting them leave the process).
struct sent_query {
    sockaddr_in to;
    std::vector<uint8_t> msg;
};
extern std::vector<sent_query> sent_queries;

// One parsed record: "owner TYPE data" with data in a short text form
// (A dotted, names absolute without the final dot, MX "pref name", SOA
// "mname rname serial", TXT the first string, RRSIG the signature bytes as
// text, NSEC the next name, others hex).
struct rr_row {
    std::string name;
    int type;
    int cls;
    uint32_t ttl;
    std::string data;
    std::string text() const;  // "name TYPE data"
};

struct answer {
    bool parsed = false;  // the whole message parsed, nothing left over
    int len = 0;
    dns_header h;
    std::vector<rr_row> qd, an, ns, ar;
    std::vector<std::string> texts(const std::vector<rr_row>& s) const;
};

// Parses a message of len bytes.
answer parse_answer(const uint8_t* msg, int len);

// A standard query (or another opcode) for name, type and class.
std::vector<uint8_t> make_query(const char* name, int type, int cls = C_IN, bool rd = false,
                                int opcode = OP_QUERY, uint16_t id = 0x1234);

// Internal form builders (names_form and cat: test_support.h).
std::vector<uint8_t> u16_be(uint16_t v);
std::vector<uint8_t> a_form(const char* dotted);
std::vector<uint8_t> soa_form(const char* mname, const char* rname, uint32_t serial,
                              uint32_t minimum);

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A zone slot with origin, type and class IN; authoritative when auth.
    int add_zone(const char* origin, uint8_t type = Z_PRIMARY, bool auth = true);
    // The zone secure.test (SOA, NS, host.secure.test A 192.0.2.99), with no
    // access list yet; its zone number.
    int add_secure_zone();
    // Stores a zone record of zone at name; the test fails when refused.
    void zrr(int zone, const char* name, int type, const std::vector<uint8_t>& data,
             uint32_t ttl = 3600, int cls = C_IN);
    // Stores a cached record (expiry now + ttl) of credibility cred.
    void crr(const char* name, int type, const std::vector<uint8_t>& data, uint32_t ttl = 3600,
             unsigned cred = DB_C_ANSWER, int rcode = 0, hash_table** htp = nullptr);

    // Runs the answer builder on query q with a buffer of bufsize bytes;
    // tcp gives it a connection record.  The action lands in last_action.
    answer ask(const std::vector<uint8_t>& q, int bufsize = 512, bool tcp = false,
               const char* from = "192.0.2.200");
    answer ask(const char* name, int type, bool rd = false, int cls = C_IN)
    {
        return ask(make_query(name, type, cls, rd));
    }

    // The example zone used by most tests; returns its slot.
    int load_example();

    req_action last_action = req_action::Finish;
    stream_conn conn{};
};
