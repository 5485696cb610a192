// Loads the input as the master file of a primary zone, then frees the
// whole database.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db.h"
#include "fuzz_server_setup.h"
#include "master_file.h"
#include "zone.h"

namespace {

std::string zone_path;

// The scratch folder as the current directory (relative $INCLUDE names
// land there).
void setup_once()
{
    if (!zone_path.empty())
        return;
    const std::string& dir = fuzz_scratch_dir("zonod-fuzz-master");
    if (chdir(dir.c_str()) != 0)
        abort();
    zone_path = dir + "/zone.db";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup_once();
    FILE* fp = std::fopen(zone_path.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    std::fwrite(data, 1, size, fp);
    std::fclose(fp);

    main_table = savehash(nullptr);
    hint_table = savehash(nullptr);
    if (zone_table_init() != 0)
        abort();
    int z = zone_new_slot();
    zones[z].z_origin = savestr("fuzz.test");
    zones[z].z_type = Z_PRIMARY;
    zones[z].z_class = 1;
    db_load(zone_path.c_str(), zones[z].z_origin, &zones[z], nullptr);

    fuzz_free_database();
    return 0;
}
