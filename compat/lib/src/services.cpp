// Readers of the services and protocols files.
#include "compat/services.h"
#include "compat/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>

namespace {

struct line_reader {
    FILE* lr_file = nullptr;
    bool lr_keep_open = false;
    char lr_line[SERVICES_LINE_MAX];
};

line_reader services_reader;
line_reader protocols_reader;
svc_entry service;
proto_entry protocol;

void reader_open(line_reader& r, const char* path, int keep_open)
{
    if (r.lr_file == nullptr)
        r.lr_file = std::fopen(path, "re");
    else
        std::rewind(r.lr_file);
    r.lr_keep_open = r.lr_keep_open || keep_open != 0;
}

void reader_close(line_reader& r)
{
    if (r.lr_file != nullptr && !r.lr_keep_open) {
        std::fclose(r.lr_file);
        r.lr_file = nullptr;
    }
}

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

char* skip_blanks(char* p)
{
    while (blank(*p))
        p++;
    return p;
}

char* find_blank(char* p)
{
    return std::strpbrk(p, " \t");
}

// The next line cut at "#" or its newline, with its name split off: the
// name returned, *rest at the first character after the blanks that
// follow it.  Null at the end of the file.
char* next_named_line(line_reader& r, char** rest)
{
    if (r.lr_file == nullptr)
        return nullptr;
    for (;;) {
        if (std::fgets(r.lr_line, sizeof r.lr_line, r.lr_file) == nullptr)
            return nullptr;
        char* p = r.lr_line;
        if (*p == '#')
            continue;
        char* cut = std::strpbrk(p, "#\n");
        if (cut == nullptr)
            continue;  // part of an over-long line, or a last line without its newline
        *cut = '\0';
        char* sep = find_blank(p);
        if (sep == nullptr)
            continue;
        *sep++ = '\0';
        *rest = skip_blanks(sep);
        return p;
    }
}

// Splits the remaining words into a null-terminated alias list, keeping
// the first SERVICES_ALIAS_MAX.
void split_aliases(char* p, const char** aliases)
{
    int n = 0;
    while (p != nullptr && *p != '\0') {
        p = skip_blanks(p);
        if (*p == '\0')
            break;
        if (n < SERVICES_ALIAS_MAX)
            aliases[n++] = p;
        p = find_blank(p);
        if (p != nullptr)
            *p++ = '\0';
    }
    aliases[n] = nullptr;
}

// Decimal number at p, as atoi reads it but without overflow.
int number(const char* p)
{
    long v = std::strtol(p, nullptr, 10);
    if (v > 2147483647L)
        return 2147483647;
    if (v < -2147483647L)
        return -2147483647;
    return static_cast<int>(v);
}

}  // namespace

void services_open(int keep_open)
{
    setup_service_paths();
    reader_open(services_reader, path_services, keep_open);
}

const svc_entry* services_next()
{
    if (services_reader.lr_file == nullptr)
        services_open(0);
    char* rest = nullptr;
    char* name = next_named_line(services_reader, &rest);
    if (name == nullptr)
        return nullptr;
    char* slash = std::strchr(rest, '/');
    if (slash == nullptr)
        return nullptr;  // a name without port/protocol ends the list
    *slash++ = '\0';
    service.se_name = name;
    service.se_port = static_cast<int>(htons(static_cast<uint16_t>(number(rest))));
    service.se_proto = slash;
    char* after = find_blank(slash);
    if (after != nullptr)
        *after++ = '\0';
    split_aliases(after, service.se_aliases);
    return &service;
}

void services_close()
{
    services_reader.lr_keep_open = false;
    reader_close(services_reader);
}

void protocols_open(int keep_open)
{
    setup_service_paths();
    reader_open(protocols_reader, path_protocols, keep_open);
}

const proto_entry* protocols_next()
{
    if (protocols_reader.lr_file == nullptr)
        protocols_open(0);
    char* rest = nullptr;
    char* name = next_named_line(protocols_reader, &rest);
    if (name == nullptr)
        return nullptr;
    protocol.pe_name = name;
    protocol.pe_number = number(rest);
    char* after = find_blank(rest);
    if (after != nullptr)
        *after++ = '\0';
    split_aliases(after, protocol.pe_aliases);
    return &protocol;
}

void protocols_close()
{
    protocols_reader.lr_keep_open = false;
    reader_close(protocols_reader);
}
