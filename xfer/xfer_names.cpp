// Text names as the agent handles them: the zone test, the parent and the
// first label, and the form a name takes in the backup file.
#include "xfer.h"

#include <cstring>

namespace {

// Characters the master-file reader takes as a word's end or as syntax.
bool special_in_word(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '"' || c == '(' || c == ')';
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The first dot of a text name that is not escaped, or null.
const char* first_dot(const char* name)
{
    for (const char* p = name; *p != '\0'; p++) {
        if (*p == '\\') {
            if (p[1] == '\0')
                return nullptr;
            p++;
            continue;
        }
        if (*p == '.')
            return p;
    }
    return nullptr;
}

}  // namespace

const char* name_parent(const char* name)
{
    const char* dot = first_dot(name);
    return dot != nullptr ? dot + 1 : name + std::strlen(name);
}

void name_first_label(const char* name, char* buf, size_t bufsiz)
{
    if (bufsiz == 0)
        return;
    const char* dot = first_dot(name);
    size_t n = dot != nullptr ? size_t(dot - name) : std::strlen(name);
    if (n >= bufsiz)
        n = bufsiz - 1;
    std::memcpy(buf, name, n);
    buf[n] = '\0';
}

void put_name(FILE* out, const char* text, bool owner, bool commented)
{
    for (const char* p = text; *p != '\0'; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' && p[1] != '\0') {
            // An escape dn_expand wrote ("\." or "\\"): it stays as it is.
            std::fputc(c, out);
            std::fputc(*++p, out);
            continue;
        }
        if (commented && is_control(c)) {
            std::fprintf(out, "\\%03u", unsigned(c));
            continue;
        }
        if (special_in_word(c) || (owner && p == text && (c == '$' || c == '@')) || c == '\\')
            std::fputc('\\', out);
        std::fputc(c, out);
    }
}

void put_string(FILE* out, const uint8_t* s, size_t n, bool commented)
{
    std::fputc('"', out);
    for (size_t i = 0; i < n; i++) {
        const uint8_t c = s[i];
        if (commented && is_control(c)) {
            std::fprintf(out, "\\%03u", unsigned(c));
            continue;
        }
        if (c == '\n' || c == '"' || c == '\\')
            std::fputc('\\', out);
        std::fputc(c, out);
    }
    std::fputc('"', out);
}
