// Helpers of the database, query and loader tests: a fresh database and zone
// table, zone slots, lookups of the records stored, and builders of record
// data in the internal form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "db.h"
#include "zone.h"

// Frees every record, name and table of both trees and the zone table.
void db_tables_reset();

// db_tables_reset(), then empty main_table and hint_table and a new zone
// table; zone_table_init's result.
int db_tables_new();

// A new zone slot of that type with origin and class; the test fails when
// none is left.
int zone_slot(const char* origin, uint8_t type, int cls);

// The exact node of name in htp (main_table when null), or null.
namebuf* exact_node(const char* name, hash_table* htp = nullptr);

// Records of that type at the exact name in htp (main_table when null).
std::vector<datum*> records_at(const char* name, int type, hash_table* htp = nullptr);

// Stores a root hint record (class IN) at name in hint_table; the test
// fails when it is refused.
void add_hint(const char* name, int type, const std::vector<uint8_t>& data);

// Internal form of a name list: each name NUL-terminated, back to back.
std::vector<uint8_t> names_form(std::initializer_list<const char*> names);

// The parts one after the other.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts);
