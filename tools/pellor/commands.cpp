// The command handlers: choosing the default server, host lookups and
// their report, help, the dotted-address helpers and the Query line.
#include "internal.h"

#include "resolver/wire.h"

#include <cctype>
#include <cstring>
#include <string>

using namespace pellor_detail;

// The help text built into the program from pellor.help, shown when the
// help file cannot be read.
extern const char pellor_builtin_help[];

namespace {

// The first white-space-delimited word after an optional leading keyword
// (which must be followed by white space); empty when there is none.
std::string word_after(const char* text, const char* keyword)
{
    // With keyword "server", the text "server ns1" gives "ns1", while "servers ns1" gives nothing
    // because an 's' and not white space follows the keyword. A null keyword takes the first word
    // as it stands.
    const char* p = skip_space(text);
    if (keyword != nullptr) {
        const size_t n = std::strlen(keyword);
        if (std::strncmp(p, keyword, n) != 0 || !is_space(p[n]))
            return {};
        p = skip_space(p + n);
    }
    const char* end = p;
    while (*end != '\0' && !is_space(*end))
        ++end;
    return std::string(p, end);
}

// Counts white-space-delimited words and stores the second one when asked. With fewer than two
// words *second keeps what the caller put there.
int count_words(const char* text, std::string* second)
{
    int n = 0;
    const char* p = text;
    while (*p != '\0') {
        p = skip_space(p);
        if (*p == '\0')
            break;
        const char* start = p;
        while (*p != '\0' && !is_space(*p))
            ++p;
        if (++n == 2 && second != nullptr)
            second->assign(start, p);
    }
    return n;
}

}  // namespace

// Prefers the entry's own first address and falls back to the first address of its first server.
// On false *addr is untouched, which callers rely on by presetting it to startup_server_address.
bool EntryAddress(const HostEntry& entry, net_addr* addr)
{
    if (!entry.addresses.empty()) {
        *addr = entry.addresses[0];
        return true;
    }
    if (!entry.servers.empty() && !entry.servers[0].addresses.empty()) {
        *addr = entry.servers[0].addresses[0];
        return true;
    }
    return false;
}

// Accepts only digits and dots, starting with a digit, before dotted_to_addr decides. addr may be
// null when just the answer matters, and it is written only on success.
bool IsDottedAddress(const char* text, in_addr* addr)
{
    if (text == nullptr || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    const char* p = text;
    for (; *p != '\0'; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '.')
            return false;
    // The first character is known to be a digit, so p has moved at least once and p[-1] is inside
    // the text. A trailing dot, as in "10.0.0.1.", makes it a name and not an address.
    if (p[-1] == '.')
        return false;
    in_addr a{};
    if (!dotted_to_addr(text, &a))
        return false;
    if (addr != nullptr)
        *addr = a;
    return true;
}

// Tries the dotted IPv4 form first and hands it back wrapped as a net_addr. Anything else must
// hold a colon before na_parse sees it, so a plain host name is turned away early.
bool IsAddressLiteral(const char* text, net_addr* addr)
{
    in_addr a{};
    if (IsDottedAddress(text, &a)) {
        if (addr != nullptr)
            *addr = na_from_v4(a.s_addr);
        return true;
    }
    net_addr v6;
    if (text == nullptr || std::strchr(text, ':') == nullptr || na_parse(text, &v6) != 0)
        return false;
    if (addr != nullptr)
        *addr = v6;
    return true;
}

// Rewrites text in place when it is an address. A name, or a result that would not fit in size
// bytes with its terminator, leaves text as it was.
void AddressToPtrName(char* text, size_t size)
{
    net_addr a;
    if (!IsAddressLiteral(text, &a))
        return;
    // One byte more than na_reverse_name is told about, kept for the dot appended below.
    char name[NA_REVERSE_NAME_MAX + 1];
    if (na_reverse_name(a, name, sizeof name - 1) == nullptr)
        return;
    std::strcat(name, ".");
    if (std::strlen(name) < size)
        std::memcpy(text, name, std::strlen(name) + 1);
}

// The new server's address has to be looked up through some other server: the start-up one when
// local is set, else the current default. The second choice lets a user get back after picking a
// default that does not answer.
int SetDefaultServer(const char* text, bool local)
{
    std::string name = word_after(text, local ? "lserver" : "server");
    // No keyword in front, so a bare name such as "ns1" is taken as the server.
    if (name.empty())
        name = word_after(text, nullptr);
    if (name.empty()) {
        std::fprintf(stderr, "SetDefaultServer: invalid name: %s\n", text);
        return LOOKUP_ERROR;
    }
    // The answer is gathered here and moved into default_server only at the end, so a failed
    // lookup leaves the old default in use.
    HostEntry fresh;
    net_addr server = startup_server_address;
    if (!local)
        EntryAddress(default_server, &server);

    // Starts as a failure so that the lookup by name below runs both for a name and for an address
    // whose own lookup failed.
    int result = LOOKUP_ERROR;
    net_addr addr;
    if (IsAddressLiteral(name.c_str(), &addr))
        result = QueryByAddress(server, addr, &fresh);
    if (result != LOOKUP_OK && result != LOOKUP_NONAUTH)
        result = QueryByName(server, C_IN, T_A, name.c_str(), &fresh, true);
    if (result != LOOKUP_OK && result != LOOKUP_NONAUTH) {
        std::fprintf(result_stream, "*** Can't find address for server %s: %s\n", name.c_str(), ErrorText(result));
        return result;
    }
    net_addr usable;
    if (!EntryAddress(fresh, &usable)) {
        std::fprintf(result_stream, "*** Can't find address for server %s: %s\n", name.c_str(), ErrorText(result));
        return result;
    }
    default_server = std::move(fresh);
    std::snprintf(default_server_name, sizeof default_server_name, "%s", default_server.name.c_str());
    PrintHostEntry(result_stream, "Default Server:", &default_server);
    return LOOKUP_OK;
}

// Clears current_host_valid first, as ResolveAndReport only ever sets it. The server heading is
// printed even when text holds no host.
int LookupCommand(const char* text)
{
    current_host_valid = false;
    const std::string host = word_after(text, nullptr);
    PrintHostEntry(result_stream, "Server:", &default_server);
    if (host.empty())
        return LOOKUP_ERROR;
    return ResolveAndReport(host.c_str());
}

int ResolveAndReport(const char* host_text)
{
    char host[DNS_NAME_TEXT_MAX];
    // One leading backslash is dropped, so the rest is looked up without it.
    if (host_text[0] == '\\')
        ++host_text;
    std::snprintf(host, sizeof host, "%s", host_text);

    // EntryAddress overwrites this only if the default server has an address, so the start-up
    // address is the fallback.
    net_addr server = startup_server_address;
    EntryAddress(default_server, &server);
    int result;
    net_addr addr;
    // An address asks for its name: with type A (as ever), and an IPv6
    // address with type AAAA too.
    if (IsAddressLiteral(host, &addr) && (query_type == T_A || (query_type == T_AAAA && na_is_v6(addr)))) {
        result = QueryByAddress(server, addr, &current_host);
    } else {
        // For a PTR query an address is turned into its reverse name in place; a host that is
        // already a name passes through unchanged.
        if (query_type == T_PTR)
            AddressToPtrName(host, sizeof host);
        result = QueryByName(server, query_class, query_type, host, &current_host, false);
    }
    switch (result) {
    case LOOKUP_OK:
        // Only an LOOKUP_OK answer to a type A query marks current_host as valid; other types
        // print nothing at this point.
        if (query_type == T_A) {
            current_host_valid = true;
            PrintHostEntry(result_stream, "Name:", &current_host);
        }
        break;
    case LOOKUP_NONAUTH:
        PrintHostEntry(result_stream, "Name:", &current_host);
        break;
    case LOOKUP_NO_INFO:
        std::fprintf(result_stream, "*** No %s (%s) records available for %s\n", TypeDescription(query_type),
                     type_name(query_type), host);
        break;
    case LOOKUP_TIMED_OUT:
        std::fprintf(stderr, "*** Request to %s timed-out\n", default_server_name);
        break;
    default:
        std::fprintf(result_stream, "*** %s can't find %s: %s\n", default_server_name, host, ErrorText(result));
        break;
    }
    return result;
}

void ShowHelp()
{
    // One byte above the read limit, so text[n] stays in bounds even when the file fills the
    // buffer. A longer file is cut at PELLOR_HELP_MAX bytes.
    static char text[PELLOR_HELP_MAX + 1];
    FILE* f = std::fopen(help_file_path, "re");
    if (f == nullptr) {
        if (result_list_hook != nullptr)
            result_list_hook(pellor_builtin_help);
        return;
    }
    const size_t n = std::fread(text, 1, PELLOR_HELP_MAX, f);
    text[n] = '\0';
    std::fclose(f);
    if (result_list_hook != nullptr)
        result_list_hook(text);
}

// Keywords must stand at the very start with a space after them, so "ls" alone or " ls zone" is a
// lookup. "ls -t MX zone" has four words and a second one beginning with "-t", hence list_by_type;
// "ls -t" has only two and stays a plain list.
QueryLineKind ClassifyQueryLine(const char* text)
{
    if (std::strncmp(text, "ls ", 3) == 0) {
        std::string second;
        if (count_words(text, &second) >= 3 && second.compare(0, 2, "-t") == 0)
            return QueryLineKind::list_by_type;
        return QueryLineKind::list;
    }
    if (std::strncmp(text, "finger ", 7) == 0)
        return QueryLineKind::finger;
    if (std::strncmp(text, "view ", 5) == 0)
        return QueryLineKind::view;
    return QueryLineKind::lookup;
}

// Each handler gets the whole line, keyword included, and its result is passed back unchanged.
int RunQueryLine(const char* text)
{
    switch (ClassifyQueryLine(text)) {
    case QueryLineKind::list_by_type:
        return ListZoneByType(text);
    case QueryLineKind::list:
        return ListZone(text);
    case QueryLineKind::finger:
        return FingerHost(text);
    case QueryLineKind::view:
        return ViewFile(text);
    case QueryLineKind::lookup:
        break;
    }
    return LookupCommand(text);
}
