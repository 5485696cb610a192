// The control front end's texts from outside: a server text (the "Server"
// setting or -s) turned into a slot path and parsed, and a reply turned
// into message-list lines.  Parsed paths keep to the slot name rules;
// lines hold no line break, tab or carriage return and fit their buffer;
// the list keeps its bound.
#include "compat/mailslot.h"
#include "corvik.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string in(reinterpret_cast<const char*>(data), size);
    size_t nl = in.find('\n');
    std::string server = in.substr(0, nl);
    std::string reply = nl == std::string::npos ? std::string() : in.substr(nl + 1);
    server = server.substr(0, std::strlen(server.c_str()));

    static corvik_state s;
    std::strcpy(s.computer_name, "HOST");
    s.use_local_name = corvik_blank_like(server.c_str());
    std::snprintf(s.server_text, sizeof s.server_text, "%s", s.use_local_name ? "" : server.c_str());
    corvik_compute_target(&s);
    if (s.is_local != (std::strcmp(s.target, "\\\\HOST") == 0))
        std::abort();

    char host[MAILSLOT_HOST_MAX + 1];
    char name[MAILSLOT_NAME_MAX + 1];
    if (mailslot_parse_path(s.server_mailslot, host, sizeof host, name, sizeof name) == MS_OK) {
        if (name[0] == '.' || std::strpbrk(name, "/\\") != nullptr || std::strpbrk(host, "\\/*") != nullptr)
            std::abort();
    }
    if (mailslot_parse_path(server.c_str(), host, sizeof host, name, sizeof name) == MS_OK) {
        if (name[0] == '.' || std::strpbrk(name, "/\\") != nullptr || std::strlen(name) > MAILSLOT_NAME_MAX)
            std::abort();
    }

    // A reply is at most CORVIK_REPLY_MAX bytes, text up to its zero byte.
    reply = reply.substr(0, CORVIK_REPLY_MAX);
    corvik_list_add(&s.list, reply.c_str());
    if (s.list.cl_lines.size() > CORVIK_LIST_LINES)
        std::abort();
    for (const std::string& line : s.list.cl_lines)
        if (line.size() >= CORVIK_LINE_MAX || line.find_first_of("\n\t\r") != std::string::npos)
            std::abort();
    return 0;
}
