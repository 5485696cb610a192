// Names from the network in presentation form for the log.
#include "logtext.h"

#include <cstddef>
#include <cstdio>

#include "complain.h"

namespace {
constexpr size_t buf_size = 4 * 1024 + 8;
char bufs[8][buf_size];
unsigned next_buf = 0;
}  // namespace

const char* log_name(const char* name)
{
    char* out = bufs[next_buf++ % 8];
    if (name == nullptr)
        return "(null)";
    if (name[0] == '\0')
        return ".";
    size_t o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; p++) {
        if (o + 5 >= buf_size)
            break;
        unsigned char c = *p;
        if (c > 0x20 && c < 0x7F) {
            out[o++] = char(c);
            // An escape of the name text stays as it is, with its byte.
            if (c == '\\' && p[1] != '\0') {
                unsigned char n = *++p;
                if (n > 0x20 && n < 0x7F) {
                    out[o++] = char(n);
                } else {
                    o--;
                    o += size_t(snprintf(out + o, buf_size - o, "\\%03u", n));
                }
            }
            continue;
        }
        o += size_t(snprintf(out + o, buf_size - o, "\\%03u", c));
    }
    out[o] = '\0';
    return out;
}

bool log_once(uintptr_t key, const char* kind)
{
    return complained_recently(key, uintptr_t(kind)) == 0;
}
