// The client resolver: the per-process configuration read from the resolver
// configuration file and the environment, the query builder, the sender
// that asks the configured name servers over UDP or TCP, and the address
// text parsers shared by the loaders.
//
// Configuration file: the file named by $ZONOD_RESCONF when that variable
// is set (tests point the resolver at a file of their own this way; an
// unreadable file then means no file), else path_resconf (compat/paths.h)
// when it can be read, else the system's /etc/resolv.conf.
// resolver_init_file() reads a given file instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

#include "resolver/netaddr.h"

// ---- sizes -------------------------------------------------------------
inline constexpr int RES_MAXNS = 3;             // servers kept
inline constexpr int RES_MAXDNSRCH = 6;         // search domains kept
inline constexpr int RES_MAXSORT = 10;          // sort-list entries kept
inline constexpr int RES_MAXNDOTS = 15;         // ndots is 4 bits
inline constexpr int RES_DOMAIN_SIZE = 256;     // default_domain, NUL included
inline constexpr int RES_CONF_LINE_MAX = 1024;  // longest configuration line
inline constexpr int RES_COMP_SLOTS = 20;       // compression table of res_mkquery

// ---- option bits (resolver_state::options) -------------------------------
inline constexpr uint32_t RES_OPT_INIT = 0x1;           // "init": state initialised
inline constexpr uint32_t RES_OPT_DEBUG = 0x2;          // "debug": debug output
inline constexpr uint32_t RES_OPT_AAONLY = 0x4;         // "aaonly(unimpl)": no effect
inline constexpr uint32_t RES_OPT_USEVC = 0x8;          // "usevc": always TCP
inline constexpr uint32_t RES_OPT_PRIMARY = 0x10;       // "primry(unimpl)": no effect
inline constexpr uint32_t RES_OPT_IGNTC = 0x20;         // "igntc": take truncated answers
inline constexpr uint32_t RES_OPT_RECURSE = 0x40;       // "recurs": RD in queries
inline constexpr uint32_t RES_OPT_DEFNAMES = 0x80;      // "defnam": append default domain
inline constexpr uint32_t RES_OPT_STAYOPEN = 0x100;     // "styopn": keep the socket open
inline constexpr uint32_t RES_OPT_DNSRCH = 0x200;       // "dnsrch": use the search list
inline constexpr uint32_t RES_OPT_INSECURE1 = 0x400;    // "insecure1": answers from anywhere
inline constexpr uint32_t RES_OPT_INSECURE2 = 0x800;    // "insecure2": any question in answer
inline constexpr uint32_t RES_OPT_NOALIASES = 0x1000;   // lookup tool: no host aliases
inline constexpr uint32_t RES_OPT_INET6 = 0x2000;       // option word "inet6"; no effect here
inline constexpr uint32_t RES_OPT_DEBUG2 = 0x80000000;  // lookup tool: second debug level
inline constexpr uint32_t RES_OPT_DEFAULT = RES_OPT_RECURSE | RES_OPT_DEFNAMES | RES_OPT_DNSRCH;

// One address sort-list entry; both in network byte order.
struct res_sort_entry {
    in_addr addr{};
    uint32_t mask = 0;
};

// The per-process resolver configuration.  Zero before initialisation;
// filled by resolver_init on first use.  The lookup tool may change it
// afterwards and set RES_OPT_INIT itself to keep its settings.
struct resolver_state {
    int retrans_time = 0;               // seconds; first wait for a datagram answer
    int retry_count = 0;                // passes over the server list
    uint32_t options = 0;               // RES_OPT_* bits
    int server_count = 0;               // servers in use, 1 to RES_MAXNS
    net_sockaddr servers[RES_MAXNS]{};  // name servers, in order (IPv4 or IPv6)
    uint16_t next_id = 0;               // last query ID used
    // Up to RES_MAXDNSRCH pointers into default_domain, ended by null.
    char* search_list[RES_MAXDNSRCH + 1]{};
    char default_domain[RES_DOMAIN_SIZE]{};
    int ndots = 0;       // 0 to RES_MAXNDOTS
    int sort_count = 0;  // entries of sort_list in use
    res_sort_entry sort_list[RES_MAXSORT]{};
};

// The process's resolver state.
extern resolver_state resolver;

// ---- configuration -------------------------------------------------------
// Fills `resolver` from the defaults, LOCALDOMAIN, the configuration file
// (see the head of this file), the host name and RES_OPTIONS, then sets
// RES_OPT_INIT.  Returns 0, or -1 when the socket layer cannot be started.
int resolver_init();
// The same reading the file at conf_path (null: no file at all).
int resolver_init_file(const char* conf_path);
// The same reading the open stream conf (null: no file); conf is not closed.
int resolver_init_stream(FILE* conf);
// Closes the send socket and clears `resolver` back to all zero, so the
// next use initialises it again (tests, and tools that re-read settings).
void resolver_reset();
// Applies option words ("ndots:N", "debug", "inet6") from text; source
// ("conf" or "env") only appears in debug output.
void res_setoptions(const char* text, const char* source);

// ---- queries -----------------------------------------------------------
// Builds a QUERY, NOTIFY or IQUERY message into buf (buflen bytes).  For
// NOTIFY, data (if given) is the owner name of an additional NULL record;
// for IQUERY, data and datalen are the answer record's RDATA.  newrr is
// ignored.  Returns the message length, or -1.
int res_mkquery(int op, const char* dname, int cls, int type, const uint8_t* data, int datalen,
                const uint8_t* newrr, uint8_t* buf, int buflen);
// Sends the query buf[0, buflen) to the configured servers and waits for an
// answer into ans (anssiz bytes).  Returns the answer length (at most
// anssiz; a longer TCP answer is cut and marked TC), or -1 with errno set
// to ETIMEDOUT, ECONNREFUSED or the last transport error.
int res_send(const uint8_t* buf, int buflen, uint8_t* ans, int anssiz);
// Closes the send socket (UDP or TCP) and forgets it.
void send_close();

// The TCP steps of the sender, for programs that keep a connection of their
// own (the transfer agent).  Both wait at most timeout_ms in all and return
// 0, or -1 with errno set (ETIMEDOUT when the time ran out).
// Connects the stream socket fd (of addr's family) to addr; fd is left in
// blocking mode.
int res_tcp_connect(int fd, const net_sockaddr* addr, int timeout_ms);
int res_tcp_connect(int fd, const sockaddr_in* addr, int timeout_ms);
// Writes msg[0, len) as one TCP message: the two-byte length, then the
// message, in one gather write.  No SIGPIPE when the peer has gone.
int res_tcp_write_msg(int fd, const uint8_t* msg, int len, int timeout_ms);
// Waits at most timeout_ms for fd to be ready for the poll events: 1 ready,
// 0 timed out, -1 error (errno).  Interrupted waits go on.
int res_wait_fd(int fd, short events, int timeout_ms);

// 1 if addr is one of the configured servers: same family and port, and the
// same address or a configured 0.0.0.0 (or ::); else 0.  An IPv4-mapped
// address counts as its IPv4 address.
int is_our_server(const net_sockaddr* addr);
// 1 if a question of the message [buf, eom) has this name (ignoring case),
// type and class; 0 if none; -1 if a question cannot be parsed.
int name_in_query(const char* name, int type, int cls, const uint8_t* buf, const uint8_t* eom);
// 1 if both messages have the same question count and every question of
// the first is in the second; 0 otherwise; -1 if a question of the first
// cannot be parsed.
int queries_match(const uint8_t* buf1, const uint8_t* eom1, const uint8_t* buf2, const uint8_t* eom2);
// (seconds XOR microseconds of the current time XOR process ID) & 0xFFFF.
uint16_t resolver_random_id();

// ---- address text --------------------------------------------------------
// One to four parts "a", "a.b", "a.b.c", "a.b.c.d" (decimal, octal with a
// leading 0, hex with 0x), ended by the end of the text or white space.
// Stores the address (network order) in *addr when given.  1 or 0.
int dotted_to_addr(const char* text, in_addr* addr);
// AF_INET: exactly four decimal parts of at most 255 (dst: 4 bytes);
// AF_INET6: RFC 2373 text (dst: 16 bytes).  1 on success, 0 on a bad text,
// -1 with errno EAFNOSUPPORT for another family.
int text_to_addr(int af, const char* text, void* dst);
// Classful mask of an address (network order): 255.0.0.0 for class A,
// 255.255.0.0 for class B, 255.255.255.0 otherwise.
uint32_t res_net_mask(in_addr addr);
