// Applies the input as the differences of an incremental transfer to a
// loaded secondary zone (serial 9), then checks that the tree and its index
// still agree, and frees the whole database.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db.h"
#include "db_index.h"
#include "fuzz_server_setup.h"
#include "master_file.h"
#include "xfer_child.h"
#include "zone.h"

namespace {

const char HELD[] =
    "$ORIGIN fuzz.test.\n"
    "@ 300 IN SOA ns1 admin 9 1000 77 100000 300\n"
    "  300 IN NS ns1\n"
    "ns1 300 IN A 10.0.0.1\n"
    "www 300 IN A 10.0.0.2\n"
    "x.deep 300 IN A 10.0.0.6\n"
    "*.wild 300 IN TXT \"w\"\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz_scratch_dir("zonod-fuzz-apply") + "/diffs";
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        abort();
    if (size > 0 && std::fwrite(data, 1, size, out) != size)
        abort();
    std::fclose(out);

    int z = fuzz_one_zone(Z_SECONDARY);
    FILE* held = fmemopen(const_cast<char*>(HELD), sizeof HELD - 1, "r");
    if (held == nullptr || db_load_stream(held, "held.db", zones[z].z_origin, &zones[z]) != 0)
        abort();
    std::fclose(held);

    char why[160];
    (void)xfer_apply_differences(z, path.c_str(), why, sizeof why);
    if (db_index_verify() != 0)
        abort();

    fuzz_free_database();
    return 0;
}
