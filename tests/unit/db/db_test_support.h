// Helpers of the database tests: record builders and a fixture that gives
// every test fresh tables and zone table (log capture and the shared helpers
// come from tests/unit/support).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db.h"
#include "flags.h"
#include "log_capture.h"
#include "test_support.h"
#include "zone.h"

// Appends the bytes of b to a (element by element: GCC 12 warns falsely
// about vector range inserts at -O2 and above).
void append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
void append(std::vector<uint8_t>& a, const char* p, size_t n);

// An A record of the dotted address.
datum* make_a(const char* dotted, uint32_t ttl = 3600);
// A record of type whose data is the internal form bytes.
datum* make_rec(int type, const std::vector<uint8_t>& data, uint32_t ttl = 3600);
// Marks dp as zone data of slot zone (credibility zone, level of its origin).
datum* as_zone(datum* dp, int zone);
// Marks dp as cached data with credibility cred, expiring ttl seconds from now.
datum* as_cache(datum* dp, unsigned cred, uint32_t ttl = 3600);

// Fresh main_table, hint_table and zone table, time set to a fixed second.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // New zone slot of that type with origin, class IN.
    int add_zone(const char* origin, uint8_t type);
    // Stores dp with flags at name in main_table; frees it when refused.
    int put(const char* name, datum* dp, int flags, hash_table* htp = nullptr);
    // The exact node of name in the table, or null.
    namebuf* node(const char* name, hash_table* htp = nullptr);
    // Records of name (in main_table unless htp is given) of that type.
    std::vector<datum*> records(const char* name, int type, hash_table* htp = nullptr);
};
