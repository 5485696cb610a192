// Reads the input as the boot file, from memory, then frees every zone,
// list and record it made and goes back to the starting directory.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db.h"
#include "fuzz_server_setup.h"
#include "flags.h"
#include "ns_init.h"
#include "settings.h"
#include "zone.h"

namespace {

std::string work_dir;

// The scratch folder holding one small zone that the inputs may name.
void setup_once()
{
    if (!work_dir.empty())
        return;
    work_dir = fuzz_scratch_dir("zonod-fuzz-boot");
    setenv("TMPDIR", (work_dir + "/").c_str(), 1);
    FILE* z = std::fopen((work_dir + "/db.zone").c_str(), "w");
    if (z == nullptr)
        abort();
    std::fputs(
        "@ SOA ns hm 1 7200 1800 1209600 300\n@ NS ns\nns A 127.0.0.1\n"
        "sub NS ns.sub\nns.sub A 127.0.0.2\n",
        z);
    std::fclose(z);
}

int read_boot(const uint8_t* data, size_t size)
{
    FILE* fp = fuzz_memory_stream(data, size);
    if (fp == nullptr)
        return -1;
    int r = ns_init_boot_stream(fp, "ZONOD.BOOT");
    std::fclose(fp);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup_once();
    if (chdir(work_dir.c_str()) != 0)
        abort();

    read_boot(data, size);
    // A second read exercises the reload path (removed zones, kept files).
    reloading = 1;
    read_boot(data, size);
    reloading = 0;

    fuzz_free_database();
    settings_free_lists();
    no_recursion = no_fetch_glue = query_log = forward_only = fake_iquery = 0;
    transfers_in_limit = 10;
    transfers_per_ns_limit = 2;
    forward_only_retry = 4;
    stats_address_limit = 10000;
    tcp_queue_limit = 256 * 1024;
    tcp_write_timeout = 10;
    ns_init_loads = 0;
    need_maint = false;
    return 0;
}
