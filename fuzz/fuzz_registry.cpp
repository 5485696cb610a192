// Registry file reader: any input parses or is refused with a line; what
// parses is written back in a form that parses to itself; and the network
// registry walk over it, read from memory, keeps within its buffer.
#include "compat/interfaces.h"
#include "compat/registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string work_dir;

void remove_work()
{
    std::remove((work_dir + "/zonod95.log").c_str());
    ::rmdir(work_dir.c_str());
}

// The log of the walk's failures goes to /dev/null through a directory of
// its own (opened once, so a long run writes nothing and opens nothing).
void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/fuzz-registry-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return;
    work_dir = tmpl;
    if (symlink("/dev/null", (work_dir + "/zonod95.log").c_str()) != 0)
        return;
    setenv("ZONOD_SYSTEM_DIR", (work_dir + "/").c_str(), 1);
    std::atexit(remove_work);
}

void walk(const char* text, size_t size)
{
    reg_set_text(text, size);
    static if_entry entries[IFCONF_BUFFER_SIZE / sizeof(if_entry)];
    if_request req{static_cast<int>(sizeof entries), reinterpret_cast<char*>(entries)};
    if (enumerate_interfaces(&req) == 0 &&
        (req.ifq_len < 0 || req.ifq_len > static_cast<int>(sizeof entries) || req.ifq_len % 48 != 0))
        std::abort();
    reg_set_text(nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::string once;
    int rc = reg_rewrite_text(text, size, once);
    if (rc != REG_OK) {
        if (rc != REG_E_FORMAT || reg_last_error()[0] == '\0')
            std::abort();
        return 0;
    }
    std::string twice;
    if (reg_rewrite_text(once.data(), once.size(), twice) != REG_OK || twice != once)
        std::abort();
    setup();
    walk(text, size);
    return 0;
}
