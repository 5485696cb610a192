// Services and protocols readers: any file content reads to its end (or
// to a line that ends the list) with entries whose texts are whole.
#include "compat/paths.h"
#include "compat/services.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Empty until setup() has made the temporary file, so it also records whether setup succeeded.
std::string file;

// Runs at exit before file is destroyed, because file was constructed before setup() registered
// this handler.
void remove_file()
{
    std::remove(file.c_str());
}

// Does its work once. If mkstemp fails, file stays empty and later calls return false without
// trying again.
bool setup()
{
    static bool done = false;
    if (done)
        return !file.empty();
    done = true;
    char tmpl[] = "/tmp/fuzz-services-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
        return false;
    ::close(fd);
    file = tmpl;
    setup_service_paths();
    // Both paths name the same file, so one input feeds both readers. They are written after
    // setup_service_paths() so that the temporary name is what stands.
    std::snprintf(path_services, PATH_TEXT_MAX, "%s", file.c_str());
    std::snprintf(path_protocols, PATH_TEXT_MAX, "%s", file.c_str());
    std::atexit(remove_file);
    return true;
}

void check_text(const char* s)
{
    if (s == nullptr || std::strlen(s) >= SERVICES_LINE_MAX)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!setup())
        return 0;
    // Mode "wb" cuts the file to nothing first, so no bytes of a longer earlier input remain.
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    services_open(0);
    for (int n = 0; n < 100000; n++) {
        const svc_entry* e = services_next();
        if (e == nullptr)
            break;
        check_text(e->se_name);
        check_text(e->se_proto);
        int a = 0;
        for (; e->se_aliases[a] != nullptr; a++)
            check_text(e->se_aliases[a]);
        // The list ends at a null pointer; exactly SERVICES_ALIAS_MAX aliases is still allowed.
        if (a > SERVICES_ALIAS_MAX)
            std::abort();
    }
    services_close();

    protocols_open(0);
    for (int n = 0; n < 100000; n++) {
        const proto_entry* p = protocols_next();
        if (p == nullptr)
            break;
        check_text(p->pe_name);
        for (int a = 0; p->pe_aliases[a] != nullptr; a++)
            check_text(p->pe_aliases[a]);
    }
    protocols_close();
    return 0;
}
