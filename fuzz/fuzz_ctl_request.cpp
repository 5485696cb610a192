// Control requests from outside: any message of up to 120 bytes is split
// into its four fields or dropped; fields that come out are non-empty,
// within their limits and free of white space; the command word found is
// one the request begins with; the texts made printable for the log hold
// printable ASCII only; the local sender check holds its rules; and the
// same bytes read as the permitted-controllers setting keep its bounds (and
// admit by address only through address and prefix entries); over the
// remote channel this machine is never admitted.
#include "ctl.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool has_blank(const char* s)
{
    return std::strpbrk(s, " \t\n\r\v\f") != nullptr;
}

void check_field(const char* s, size_t max)
{
    size_t n = std::strlen(s);
    if (n == 0 || n > max || has_blank(s))
        std::abort();
    char out[CTL_COMMAND_MAX * 4 + CTL_MACHINE_MAX * 4 + 1];
    ctl_printable(s, out, sizeof out);
    for (const char* p = out; *p != '\0'; p++)
        if (*p < 0x20 || *p >= 0x7f)
            std::abort();
}

const char* const words[] = {"stop", "status", "dumpdb", "reload", "stats", "trace",
                             "notrace", "querylog", "qrylog", "nolog", "log"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool named = setenv("ZONOD_COMPUTER_NAME", "FuzzHost", 1) == 0;
    (void)named;
    size_t len = size < CTL_REQUEST_MAX ? size : CTL_REQUEST_MAX;
    ctl_request rq;
    std::memset(&rq, 0x55, sizeof rq);
    if (ctl_parse_request(data, len, &rq) == 0) {
        check_field(rq.cr_machine, CTL_MACHINE_MAX);
        check_field(rq.cr_slot, CTL_SLOT_MAX);
        check_field(rq.cr_command, CTL_COMMAND_MAX);
        ctl_command cmd = ctl_lookup_command(rq.cr_command);
        if (cmd != CTL_UNKNOWN) {
            const char* w = words[cmd];
            if (std::strncmp(rq.cr_command, w, std::strlen(w)) != 0)
                std::abort();
        }
        ctl_controllers cc;
        ctl_parse_controllers(".", &cc);
        mailslot_sender me{};
        me.ms_has_cred = true;
        me.ms_uid = geteuid();
        const char* why = ctl_check_request(cc, rq, me);
        bool this_machine = std::strcmp(rq.cr_machine, ".") == 0 || strcasecmp(rq.cr_machine, "FuzzHost") == 0;
        bool clean = std::strpbrk(rq.cr_machine, "\\/:*") == nullptr && std::strpbrk(rq.cr_slot, "\\/:*") == nullptr;
        if ((why == nullptr) != (this_machine && clean))
            std::abort();
        mailslot_sender stranger = me;
        stranger.ms_uid = me.ms_uid == 65534 ? 65533 : 65534;
        if (ctl_check_request(cc, rq, stranger) == nullptr)
            std::abort();
        // Over the remote channel this machine is never a controller, even
        // when every address is listed.
        ctl_controllers everyone;
        ctl_parse_controllers(". 0.0.0.0/0 ::/0", &everyone);
        mailslot_sender loop{};
        loop.ms_remote = true;
        loop.ms_in.sin6.sin6_family = AF_INET6;
        loop.ms_in.sin6.sin6_addr = in6addr_loopback;
        if (ctl_check_request(everyone, rq, loop) == nullptr)
            std::abort();
        loop.ms_in = mailslot_inet{};
        loop.ms_in.sin.sin_family = AF_INET;
        loop.ms_in.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (ctl_check_request(everyone, rq, loop) == nullptr)
            std::abort();
    }

    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, std::strlen(text.c_str()));
    ctl_controllers cc;
    int n = ctl_parse_controllers(text.c_str(), &cc);
    if (n < 0 || size_t(n) > CTL_CONTROLLERS_MAX || n != cc.cc_count)
        std::abort();
    for (int i = 0; i < n; i++) {
        size_t l = std::strlen(cc.cc_names[i]);
        if (l == 0 || l > CTL_MACHINE_MAX || std::strpbrk(cc.cc_names[i], " \t,") != nullptr)
            std::abort();
    }
    // Entries read as addresses and prefixes: only those with a colon or a
    // slash admit by address.
    bool address_entry = false;
    for (int i = 0; i < n; i++)
        address_entry = address_entry || std::strpbrk(cc.cc_names[i], ":/") != nullptr;
    net_addr probes[2];
    probes[0] = na_from_v4(htonl(0xC0000207));  // 192.0.2.7
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    probes[1] = na_from_v6(v6);
    for (const net_addr& a : probes)
        if (ctl_permitted_address(cc, a) && !address_entry)
            std::abort();
    return 0;
}
