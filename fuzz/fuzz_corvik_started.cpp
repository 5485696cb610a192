// The control front end's record of how the server was started
// ("ZONOD.ARGS": fields each ending in a zero byte, a version field first),
// which start and restart run again.  Any bytes give no record or one whose
// fields are the zero-ended fields of the file, none with a zero byte in
// it; a field the file does not end is never taken.
//
// Input: the file's bytes.
#include "corvik.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static corvik_state s;
    static std::string file;
    if (file.empty()) {
        char dir[] = "/tmp/fuzz-corvik-started-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            std::abort();
        std::snprintf(s.windows_dir, sizeof s.windows_dir, "%s/", dir);
        file = std::string(s.windows_dir) + "ZONOD.ARGS";
        std::atexit([] {
            ::unlink(file.c_str());
            ::rmdir(s.windows_dir);
        });
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || (size > 0 && ::write(fd, data, size) != ssize_t(size)))
        std::abort();
    ::fchmod(fd, 0600);
    ::close(fd);

    corvik_started got;
    if (!corvik_read_started(&s, &got))
        return 0;
    // The fields as the file holds them: each ends in a zero byte.
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t fields = 0;
    for (char c : text)
        fields += c == '\0';
    if (fields < 3 || got.args.size() != fields - 3)
        std::abort();
    if (got.under_systemd != (text.compare(text.find('\0') + 1, 8, "systemd\0", 8) == 0))
        std::abort();
    if (got.cwd.find('\0') != std::string::npos)
        std::abort();
    for (const std::string& a : got.args)
        if (a.find('\0') != std::string::npos)
            std::abort();
    return 0;
}
