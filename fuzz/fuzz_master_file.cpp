// Loads the input as the master file of a primary zone, read from memory,
// then frees the whole database.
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

// The scratch folder as the current directory (relative $INCLUDE names
// land there).
void setup_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::string& dir = fuzz_scratch_dir("zonod-fuzz-master");
    if (chdir(dir.c_str()) != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup_once();
    FILE* fp = fuzz_memory_stream(data, size);
    if (fp == nullptr)
        return 0;

    int z = fuzz_one_zone(Z_PRIMARY);
    db_load_stream(fp, "zone.db", zones[z].z_origin, &zones[z]);
    std::fclose(fp);

    fuzz_free_database();
    return 0;
}
