// Loads the input as the master file of a primary zone, then frees the
// whole database.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db.h"
#include "load_master.h"
#include "ns_init.h"
#include "zone.h"

namespace {

std::string work_dir;

// Removes the scratch folder when the process ends.
struct scratch_remover {
    ~scratch_remover()
    {
        if (!work_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(work_dir, ec);
        }
    }
} remover;
std::string zone_path;

void free_tree(hash_table* htp)
{
    for (int32_t i = 0; i < htp->size; i++) {
        while (namebuf* np = htp->buckets[i]) {
            while (np->data != nullptr)
                rm_datum(np->data, np, nullptr);
            if (np->children != nullptr)
                free_tree(np->children);
            np->children = nullptr;
            rm_name(np, &htp->buckets[i], nullptr);
        }
    }
    db_free_hash(htp);
}

// A scratch folder as the current directory (relative $INCLUDE names land
// there) whose log file is /dev/null, so a long run writes no log.
void setup_once()
{
    if (!work_dir.empty())
        return;
    char tmpl[] = "/tmp/zonod-fuzz-master-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr)
        abort();
    work_dir = d;
    std::string log = work_dir + "/zonod95.log";
    if (symlink("/dev/null", log.c_str()) != 0)
        abort();
    setenv("ZONOD_SYSTEM_DIR", (work_dir + "/").c_str(), 1);
    if (chdir(work_dir.c_str()) != 0)
        abort();
    zone_path = work_dir + "/zone.db";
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

    free_tree(main_table);
    free_tree(hint_table);
    main_table = nullptr;
    hint_table = nullptr;
    zone_table_free();
    return 0;
}
