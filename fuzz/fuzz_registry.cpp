// Registry file reader: any input parses or is refused with a line; what
// parses is written back in a form that parses to itself; and the network
// registry walk over it keeps within its buffer.
#include "compat/interfaces.h"
#include "compat/registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string work_dir;
std::string reg_file;

void remove_work()
{
    std::remove(reg_file.c_str());
    std::remove((reg_file + ".lock").c_str());
    ::rmdir(work_dir.c_str());
}

// A private directory for the registry file; the log goes to a directory
// that does not exist, so failures of the walk are dropped, not stored.
bool setup()
{
    static bool done = false;
    if (done)
        return !work_dir.empty();
    done = true;
    char tmpl[] = "/tmp/fuzz-registry-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return false;
    work_dir = tmpl;
    reg_file = work_dir + "/REGISTRY.REG";
    setenv("ZONOD_SYSTEM_DIR", (work_dir + "/no-log").c_str(), 1);
    reg_set_file(reg_file.c_str());
    std::atexit(remove_work);
    return true;
}

void walk(const std::string& text)
{
    FILE* f = std::fopen(reg_file.c_str(), "wb");
    if (f == nullptr)
        return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    static if_entry entries[IFCONF_BUFFER_SIZE / sizeof(if_entry)];
    if_request req{static_cast<int>(sizeof entries), reinterpret_cast<char*>(entries)};
    if (enumerate_interfaces(&req) == 0 &&
        (req.ifq_len < 0 || req.ifq_len > static_cast<int>(sizeof entries) || req.ifq_len % 48 != 0))
        std::abort();
}

} // namespace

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
    if (setup())
        walk(std::string(text, size));
    return 0;
}
