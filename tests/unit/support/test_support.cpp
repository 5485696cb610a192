// Fresh tables, zone slots, record lookups and data builders of the tests.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "resolver/wire.h"

// Builds and tears down the global trees and zone table that tests share, and wraps the database
// calls for storing and finding records. A test starts with fresh tables, then adds zones or hints
// and looks up what was stored.
void db_tables_reset()
{
    db_free_tree(main_table);
    db_free_tree(hint_table);
    // Cleared so that a later reset does not hand an already freed tree to db_free_tree.
    main_table = nullptr;
    hint_table = nullptr;
    zone_table_free();
}

int db_tables_new()
{
    db_tables_reset();
    main_table = savehash(nullptr);
    hint_table = savehash(nullptr);
    return zone_table_init();
}

int zone_slot(const char* origin, uint8_t type, int cls)
{
    int z = zone_new_slot();
    EXPECT_GT(z, 0);
    zones[z].z_origin = savestr(origin);
    zones[z].z_type = type;
    zones[z].z_class = cls;
    return z;
}

namebuf* exact_node(const char* name, hash_table* htp)
{
    hash_table* t = htp != nullptr ? htp : main_table;
    const char* fname = nullptr;
    namebuf* np = nlookup(name, &t, &fname, 0);
    // The look-up reports through fname where its match begins. Only a pointer equal to name
    // itself means that the full name matched, not just a parent.
    return (np != nullptr && fname == name) ? np : nullptr;
}

std::vector<datum*> records_at(const char* name, int type, hash_table* htp)
{
    std::vector<datum*> v;
    namebuf* np = exact_node(name, htp);
    if (np != nullptr)
        for (datum* dp = np->data; dp != nullptr; dp = dp->d_next)
            if (dp->d_type == type)
                v.push_back(dp);
    return v;
}

void add_hint(const char* name, int type, const std::vector<uint8_t>& data)
{
    datum* dp = savedata(C_IN, type, 0, data.data(), int(data.size()));
    dp->d_flags = DB_F_HINT;
    int r = db_update(name, dp, dp, UPD_NODATA | UPD_NOHINTS, hint_table);
    EXPECT_EQ(r, 0) << name;
    // The record is released here only after a refusal; once stored, it belongs to the tree.
    if (r != 0)
        db_free(dp);
}

std::vector<uint8_t> names_form(std::initializer_list<const char*> names)
{
    std::vector<uint8_t> v;
    // Running to i <= len copies the ending NUL too, so "a" and "bc" give five bytes.
    for (const char* n : names)
        for (size_t i = 0, len = strlen(n); i <= len; i++)
            v.push_back(uint8_t(n[i]));
    return v;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}
