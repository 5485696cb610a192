// The transfer agent's key file (-k): "name algorithm secret [master...]"
// lines, all of them, and the first line that is no comment alone.  Any
// bytes give keys or an error; a key read has a name that ends within its
// buffer (lower case, no final dot), an algorithm, and a secret that fits
// its buffer.
//
// Input: the file's bytes.
#include "resolver/tsig.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // The bytes as a file of their own, without touching the disk.
    const int fd = memfd_create("tsig-key", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    if (size > 0 && write(fd, data, size) != ssize_t(size))
        std::abort();
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // Every line as the agent reads them: a count within the bound, each
    // key whole, and the pick for a master one of the lines.
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        std::abort();
    static tsig_key_line lines[4];
    const int nl = tsig_key_lines(f, lines, 4);
    std::fclose(f);
    if (nl > 4 || (nl < 0 && nl != TSIG_E_BADKEY))
        std::abort();
    for (int i = 0; i < nl; i++)
        if (lines[i].key.alg == tsig_alg::none || lines[i].key.secret_len == 0 ||
            lines[i].nmasters > TSIG_KEY_MASTERS_MAX)
            std::abort();
    if (nl > 0) {
        net_addr master;
        if (na_parse("192.0.2.1", &master) != 0)
            std::abort();
        const tsig_key* pick = tsig_key_for(lines, nl, master);
        if (pick != nullptr && (pick < &lines[0].key || pick > &lines[nl - 1].key))
            std::abort();
    }

    tsig_key k;
    const int r = tsig_key_file(path, &k);
    close(fd);
    if (r != 0)
        return 0;
    if (std::memchr(k.name, '\0', sizeof k.name) == nullptr || k.name[0] == '\0')
        std::abort();
    if (k.alg == tsig_alg::none || k.secret_len == 0 || k.secret_len > sizeof k.secret)
        std::abort();
    // The name is kept lower case and without its final dot.
    const size_t n = std::strlen(k.name);
    if (k.name[n - 1] == '.')
        std::abort();
    for (size_t i = 0; i < n; i++)
        if (k.name[i] >= 'A' && k.name[i] <= 'Z')
            std::abort();
    return 0;
}
