// Who may command the server: the permitted controllers from the registry,
// and the check of a request's real sender against them.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "compat/registry.h"
#include "compat/syslog.h"
#include "ctl.h"

namespace {

// Folds only ASCII A-Z, so the result does not depend on the process locale; other bytes compare
// exactly.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool same_nocase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (lower(*a) != lower(*b))
            return false;
    // The loop stops at the end of the shorter text, so this is true only when both ended: "srv"
    // against "srv1" compares NUL with '1' and fails.
    return *a == *b;
}

bool separator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

// Characters that may not appear in the machine or reply slot field: they
// would make the reply path of the request point somewhere else.
bool bad_path_text(const char* s)
{
    return s[0] == '\0' || std::strpbrk(s, "\\/:*") != nullptr;
}

// 0 means that nothing has been logged yet; complain_setting reads and sets it without a lock.
time_t setting_complained;  // when a bad setting was last logged

void complain_setting(const char* why)
{
    time_t now = time(nullptr);
    // A clock that was set back makes now smaller than the stored time; the line is then logged at
    // once instead of staying silent until the clock catches up.
    if (setting_complained != 0 && now >= setting_complained && now - setting_complained < CTL_LOG_WINDOW)
        return;
    setting_complained = now;
    syslog(LOG_ERR, "%s: %s; only this machine may command the server", CTL_PERMITTED_VALUE, why);
}

void set_default(ctl_controllers* out)
{
    out->cc_count = 1;
    std::snprintf(out->cc_names[0], sizeof out->cc_names[0], ".");
}

}  // namespace

// Splits text at runs of blanks, tabs and commas: "alpha, ,beta" gives two names. The old content
// of out is discarded, so text without a usable name leaves a count of 0, which permits nobody.
int ctl_parse_controllers(const char* text, ctl_controllers* out)
{
    out->cc_count = 0;
    const char* p = text;
    while (*p != '\0') {
        while (separator(*p))
            p++;
        const char* s = p;
        while (*p != '\0' && !separator(*p))
            p++;
        size_t n = size_t(p - s);
        // p already stands behind the name, so an overlong one is skipped whole rather than cut to
        // a different name. n is 0 only after trailing separators.
        if (n == 0 || n > CTL_MACHINE_MAX)
            continue;
        if (size_t(out->cc_count) == CTL_CONTROLLERS_MAX)
            break;
        // n is at most CTL_MACHINE_MAX here, so each entry needs room for one byte more, the NUL.
        std::memcpy(out->cc_names[out->cc_count], s, n);
        out->cc_names[out->cc_count][n] = '\0';
        out->cc_count++;
    }
    return out->cc_count;
}

void ctl_read_controllers(ctl_controllers* out)
{
    // Set first, so that every early return below leaves the default entry "." in force. A missing
    // key or value is normal and returns without a log line.
    set_default(out);
    reg_key key;
    int rc = reg_open_key(nullptr, CTL_PARAMETERS_KEY, &key);
    if (rc == REG_E_NOT_FOUND)
        return;
    if (rc != REG_OK) {
        complain_setting(reg_last_error()[0] != '\0' ? reg_last_error() : reg_strerror(rc));
        return;
    }
    char text[CTL_SETTING_TEXT_MAX];
    size_t size = sizeof text;
    rc = reg_query_string(&key, CTL_PERMITTED_VALUE, text, &size);
    if (rc == REG_E_NOT_FOUND)
        return;
    if (rc != REG_OK) {
        complain_setting(rc == REG_E_MORE_DATA         ? "text too long"
                         : reg_last_error()[0] != '\0' ? reg_last_error()
                                                       : reg_strerror(rc));
        return;
    }
    ctl_parse_controllers(text, out);
}

bool ctl_is_this_machine(const char* machine)
{
    return mailslot_host_is_local(machine);
}

// When machine means this host, any entry that also means this host matches, however either is
// spelled; otherwise the names must be equal apart from case.
bool ctl_permitted(const ctl_controllers& cc, const char* machine)
{
    bool this_machine = ctl_is_this_machine(machine);
    for (int i = 0; i < cc.cc_count; i++) {
        const char* name = cc.cc_names[i];
        if (this_machine ? ctl_is_this_machine(name) : same_nocase(name, machine))
            return true;
    }
    return false;
}

bool ctl_host_has_address(const char* name, const net_addr& addr)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With one socket type given, getaddrinfo does not repeat each address for stream, datagram
    // and raw sockets.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0)
        return false;
    bool found = false;
    for (const addrinfo* ai = res; ai != nullptr && !found; ai = ai->ai_next) {
        net_endpoint ep;
        found = na_from_sockaddr(ai->ai_addr, ai->ai_addrlen, &ep) == 0 && ep.addr == addr;
    }
    freeaddrinfo(res);
    return found;
}

bool ctl_local_address(const net_addr& addr)
{
    if (na_is_loopback(addr))
        return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        // getifaddrs also lists interfaces without an address, and entries of families other than
        // IP.
        if (i->ifa_addr == nullptr)
            continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        net_endpoint ep;
        // An ifaddrs entry carries no address length, so it is derived from the family.
        found = na_from_sockaddr(i->ifa_addr, family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in),
                                 &ep) == 0 &&
                ep.addr == addr;
    }
    freeifaddrs(list);
    return found;
}

bool ctl_permitted_address(const ctl_controllers& cc, const net_addr& addr)
{
    for (int i = 0; i < cc.cc_count; i++) {
        const char* name = cc.cc_names[i];
        // IPv4 addresses keep their meaning of a computer name.
        if (std::strchr(name, ':') == nullptr && std::strchr(name, '/') == nullptr)
            continue;
        net_prefix p;
        if (na_parse_prefix(name, &p) == 0 && na_prefix_match(p, addr))
            return true;
    }
    return false;
}

// Returns null to accept, else a constant text that ctl_handle_message logs as the reason without
// replying to the sender. The machine field is only the sender's claim, so each path also checks
// where the message came from.
const char* ctl_check_request(const ctl_controllers& cc, const ctl_request& rq, const mailslot_sender& from)
{
    if (bad_path_text(rq.cr_machine) || bad_path_text(rq.cr_slot))
        return "bad machine or reply slot field";
    if (!from.ms_remote) {
        if (!ctl_permitted(cc, rq.cr_machine))
            return "not a permitted controller";
        if (!mailslot_sender_trusted(&from))
            return "sender is neither the server's user nor root";
        return nullptr;
    }
    net_endpoint src;
    const socklen_t len =
        from.ms_in.sa.sa_family == AF_INET6 ? socklen_t(sizeof from.ms_in.sin6) : socklen_t(sizeof from.ms_in.sin);
    if (na_from_sockaddr(&from.ms_in.sa, len, &src) != 0)
        return "source address of no known family";
    // A match by address stands in for both name checks below, so such a sender needs neither a
    // listed machine name nor a resolver lookup.
    const bool by_address = ctl_permitted_address(cc, src.addr);
    if (!by_address && !ctl_permitted(cc, rq.cr_machine))
        return "not a permitted controller";
    // A datagram from this machine may come from any local user: the
    // socket table cannot say who (the port may be shared, or closed by
    // the time it is read).  Requests from here take the local slot, whose
    // sender the kernel names.
    if (ctl_local_address(src.addr))
        return "datagram from this machine; use the local slot";
    // Local sources have already been turned away, so a request that names this machine
    // contradicts its own source address.
    if (ctl_is_this_machine(rq.cr_machine))
        return "source address is not this machine's";
    // For a controller permitted by name alone, the claimed name must resolve to the address the
    // datagram came from; a failed lookup refuses the request.
    if (!by_address && !ctl_host_has_address(rq.cr_machine, src.addr))
        return "source address is not the machine's";
    return nullptr;
}
