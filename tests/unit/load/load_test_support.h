// Fixture of the loader and boot file tests: a scratch folder, the log read
// back from the file the server writes, fresh database and zone table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db.h"
#include "test_support.h"
#include "zone.h"

// Frees every record, name and table of both trees, the zone table and the
// boot file's lists, and sets the settings back to their defaults (the boot
// tests also reset the boot reader's count of loads).
void load_reset_all();

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes text to the file name inside the scratch folder; its path.
    std::string write_file(const std::string& name, const std::string& text);
    // Path of name inside the scratch folder.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A new zone slot of that type, origin and class.
    int add_zone(const char* origin, uint8_t type, int cls = 1);
    // Writes text as a file and loads it as the zone's file; db_load's result.
    int load_text(int zone, const std::string& text, const char* name = "zone.db");
    // The whole log written since the test began.
    std::string log_text();
    bool log_has(const std::string& text) { return log_text().find(text) != std::string::npos; }
    // Records of type at the exact name (main_table unless htp is given).
    std::vector<datum*> records(const char* name, int type, hash_table* htp = nullptr);
    std::string dir_;
};

// A LoadTest with one primary zone "example.test" made for each test.
class ZoneLoadTest : public LoadTest {
protected:
    int zone_ = 0;
    void SetUp() override
    {
        LoadTest::SetUp();
        zone_ = add_zone("example.test", Z_PRIMARY);
    }
    int load(const std::string& text) { return load_text(zone_, text); }
};

// Bytes of d_data as a vector, for comparisons.
std::vector<uint8_t> data_of(const datum* dp);
// Internal form builders (names_form and cat: test_support.h).
std::vector<uint8_t> bytes(std::initializer_list<int> b);
std::vector<uint8_t> name_form(const char* name);     // text and NUL
std::vector<uint8_t> str_form(const std::string& s);  // length byte and bytes
