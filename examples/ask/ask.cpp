// zonod-ask: a one-shot query client for trying the example server.
//
//   zonod-ask [-p port] [-t] server name [type [class]]
//
// Sends one query (recursion desired) to the server at the given IPv4
// address, over UDP or with -t over TCP, and prints the whole answer.
// Exit status 0 when an answer came back, 1 otherwise.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/getopt.h"
#include "resolver/print.h"
#include "resolver/res.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"

namespace {
int usage()
{
    std::fprintf(stderr, "usage: zonod-ask [-p port] [-t] server name [type [class]]\n");
    return 1;
}
}  // namespace

int main(int argc, char** argv)
{
    int port = DNS_PORT;
    bool tcp = false;
    int c;
    while ((c = compat::getopt(argc, argv, "p:t")) != -1) {
        switch (c) {
        case 'p':
            port = std::atoi(compat::optarg);  // NOLINT(cert-err34-c): a bad port is refused below as 0
            break;
        case 't':
            tcp = true;
            break;
        default:
            return usage();
        }
    }
    int rest = argc - compat::optind;
    if (rest < 2 || rest > 4 || port <= 0 || port > 65535)
        return usage();
    char** args = argv + compat::optind;

    in_addr server{};
    if (dotted_to_addr(args[0], &server) != 1) {
        std::fprintf(stderr, "zonod-ask: bad server address %s\n", args[0]);
        return 1;
    }
    int type = rest >= 3 ? rr_type_from_text(args[2]) : T_A;
    if (type < 0) {
        std::fprintf(stderr, "zonod-ask: unknown type %s\n", args[2]);
        return 1;
    }
    int cls = rest >= 4 ? rr_class_from_text(args[3]) : C_IN;
    if (cls < 0) {
        std::fprintf(stderr, "zonod-ask: unknown class %s\n", args[3]);
        return 1;
    }

    // No configuration file: this tool asks exactly the server it is given.
    if (resolver_init_file(nullptr) != 0) {
        std::fprintf(stderr, "zonod-ask: cannot start the resolver\n");
        return 1;
    }
    resolver.server_count = 1;
    resolver.servers[0] = net_sockaddr{};
    resolver.servers[0].sin.sin_family = AF_INET;
    resolver.servers[0].sin.sin_port = htons(uint16_t(port));
    resolver.servers[0].sin.sin_addr = server;
    resolver.options &= ~(RES_OPT_DEFNAMES | RES_OPT_DNSRCH);
    if (tcp)
        resolver.options |= RES_OPT_USEVC;

    uint8_t query[DNS_PACKET_MAX];
    int qlen = res_mkquery(OP_QUERY, args[1], cls, type, nullptr, 0, nullptr, query, sizeof query);
    if (qlen < 0) {
        std::fprintf(stderr, "zonod-ask: cannot build a query for %s\n", args[1]);
        return 1;
    }
    static uint8_t answer[65535];
    int alen = res_send(query, qlen, answer, sizeof answer);
    if (alen < 0) {
        std::fprintf(stderr, "zonod-ask: no answer from %s port %d: %s\n", args[0], port,
                     std::strerror(errno));
        return 1;
    }
    query_print(answer, alen, stdout);
    return 0;
}
