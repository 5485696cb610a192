// The transfer agent's key file (-k): "name algorithm secret" on the first
// line that is no comment.  Any bytes give a key or an error; a key read
// has a name that ends within its buffer (lower case, no final dot), an
// algorithm, and a secret that fits its buffer.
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
