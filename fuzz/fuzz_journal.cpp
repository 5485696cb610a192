// The journal reader over arbitrary files: it must stay inside the bytes,
// and a journal it accepts must hold only well-formed records, differences
// that follow each other up to its serial, and write back to the same bytes.
//
// Input: the file.
#include <cstdlib>
#include <string>

#include "journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zone_journal j;
    const char* why = nullptr;
    if (journal_decode({data, size}, j, &why) != 0) {
        if (why == nullptr)
            std::abort();
        return 0;
    }
    size_t bytes = 0;
    for (size_t i = 0; i < j.diffs.size(); i++) {
        const zone_diff& d = j.diffs[i];
        if (i + 1 < j.diffs.size() && zone_diff_to(d) != zone_diff_from(j.diffs[i + 1]))
            std::abort();
        bytes += zone_diff_bytes(d);
    }
    if (bytes != j.bytes || (!j.diffs.empty() && zone_diff_to(j.diffs.back()) != j.serial))
        std::abort();
    std::string again;
    journal_encode(j, again);
    if (again.size() != size || again.compare(0, size, reinterpret_cast<const char*>(data), size) != 0)
        std::abort();
    return 0;
}
