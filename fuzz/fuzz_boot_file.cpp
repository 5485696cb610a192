// Reads the input as the boot file, then frees every zone, list and record
// it made and goes back to the starting directory.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db.h"
#include "load_master.h"
#include "ns_flags.h"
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
std::string boot_path;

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

// A scratch folder holding the boot file, one small zone and its log
// (/dev/null, so a long run writes no log).
void setup_once()
{
    if (!work_dir.empty())
        return;
    char tmpl[] = "/tmp/zonod-fuzz-boot-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr)
        abort();
    work_dir = d;
    if (symlink("/dev/null", (work_dir + "/zonod95.log").c_str()) != 0)
        abort();
    setenv("ZONOD_SYSTEM_DIR", (work_dir + "/").c_str(), 1);
    setenv("TMPDIR", (work_dir + "/").c_str(), 1);
    FILE* z = std::fopen((work_dir + "/db.zone").c_str(), "w");
    if (z == nullptr)
        abort();
    std::fputs("@ SOA ns hm 1 7200 1800 1209600 300\n@ NS ns\nns A 127.0.0.1\n"
               "sub NS ns.sub\nns.sub A 127.0.0.2\n",
               z);
    std::fclose(z);
    boot_path = work_dir + "/ZONOD.BOOT";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup_once();
    if (chdir(work_dir.c_str()) != 0)
        abort();
    FILE* fp = std::fopen(boot_path.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    std::fwrite(data, 1, size, fp);
    std::fclose(fp);

    ns_init_boot(boot_path.c_str());
    // A second read exercises the reload path (removed zones, kept files).
    reloading = 1;
    ns_init_boot(boot_path.c_str());
    reloading = 0;

    if (main_table)
        free_tree(main_table);
    if (hint_table)
        free_tree(hint_table);
    main_table = nullptr;
    hint_table = nullptr;
    zone_table_free();
    ns_init_free_lists();
    no_recursion = no_fetch_glue = query_log = forward_only = fake_iquery = 0;
    transfers_in_limit = 10;
    transfers_per_ns_limit = 2;
    forward_only_retry = 4;
    ns_init_loads = 0;
    need_maint = 0;
    return 0;
}
