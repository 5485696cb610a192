// The lookup engine of pellorgui: program state and settings, host and
// server entries, lookups and their decoder, the printers, the zone
// listing, finger and the Query-line handlers.  Every front end (the
// console's one-shot and terminal modes, the dialog) drives these same
// handlers; they write their results to result_stream and their complaints
// to standard error.
#pragma once

#include "resolver/netaddr.h"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <vector>

// ---- lookup result codes ---------------------------------------------------
// 1 to 15 are the response code of a reply; the negative codes are the
// tool's own.  ErrorText() gives the text of each.
inline constexpr int LOOKUP_OK = 0;
inline constexpr int LOOKUP_TIMED_OUT = -1;    // datagrams came, none answered
inline constexpr int LOOKUP_NO_INFO = -2;      // nothing of the asked type
inline constexpr int LOOKUP_ERROR = -3;        // malformed request or reply, local failure
inline constexpr int LOOKUP_NONAUTH = -4;      // no address; servers for the name listed
inline constexpr int LOOKUP_NO_RESPONSE = -5;  // nothing heard from the server

// ---- limits ----------------------------------------------------------------
inline constexpr int PELLOR_MAXADDRS = 35;        // addresses kept per host
inline constexpr int PELLOR_MAXALIASES = 34;      // aliases kept per host
inline constexpr int PELLOR_MAXSERVERS = 10;      // servers collected per reply
inline constexpr int PELLOR_MAXDOMAINS = 35;      // domains kept per server
inline constexpr int PELLOR_MAXSERVADDRS = 35;    // addresses kept per server
inline constexpr int PELLOR_SCRATCH_SIZE = 1025;  // names and address bytes of one decode
inline constexpr int PELLOR_PACKET_SIZE = 4096;   // query buffers
inline constexpr int PELLOR_ANSWER_MAX = 65535;   // an answer: the largest a TCP message can be
inline constexpr int PELLOR_PATH_MAX = 260;       // start-up and help file paths
inline constexpr int PELLOR_NAME_MAX = 256;       // server name, root server name (NUL included)
inline constexpr int PELLOR_LINE_MAX = 260;       // start-up file line, NUL included
inline constexpr int PELLOR_HELP_MAX = 100000;    // bytes of the help file shown
inline constexpr int PELLOR_LISTING_MAX = 10000;  // settings listing text
inline constexpr int PELLOR_FINGER_PIECE = 4999;  // finger receive size

// Option bit of the second debug level (the resolver's own bits are in
// resolver/res.h).
inline constexpr uint32_t PELLOR_OPT_DEBUG2 = 0x80000000u;

// ---- host and server entries -------------------------------------------------
// One name server that can answer for a host (from a referral).
struct ServerEntry {
    std::string name;
    std::vector<std::string> domains;  // zones it serves according to the reply
    std::vector<net_addr> addresses;   // IPv4 (from A records)
};

// One host or server.  An address given in dotted form is named by the
// address in square brackets.
struct HostEntry {
    std::string name;
    std::vector<std::string> aliases;  // names that led to it through CNAMEs
    std::vector<net_addr> addresses;   // IPv4 from A records; a literal address of either family
    int address_family = 0;            // AF_INET for class IN records (AF_INET6 for an IPv6 literal), else 0
    int address_length = 0;            // 4 (16)
    std::vector<ServerEntry> servers;  // referral: servers for the name
};

// Empties every field.
void FreeHostEntry(HostEntry* entry);

// ---- program state (one instance, main thread only) --------------------------
extern HostEntry default_server;                   // where lookups go; set at start-up
extern char default_server_name[PELLOR_NAME_MAX];  // its name, quoted in messages
extern net_addr startup_server_address;            // asked by "lserver"
extern HostEntry current_host;                     // last host lookup
extern bool current_host_valid;                    // last lookup was a successful A lookup
extern FILE* result_stream;                        // where command results go

// Settings of the tool's own; the others live in the resolver state.
extern int query_type;        // RR type of host lookups
extern int query_class;       // RR class of host lookups
extern uint16_t server_port;  // port for UDP, TCP and listings
extern bool edns_enabled;     // "set [no]edns": queries with EDNS
extern int edns_bufsize;      // "set bufsize=N": UDP payload offered
extern char root_server_name[PELLOR_NAME_MAX];

// The root server list offered to the user (null-terminated); the first
// entry is the default root server name.
extern const char* const root_server_list[];

extern char startup_file_path[PELLOR_PATH_MAX];  // HOME's start-up file suffix
extern char help_file_path[PELLOR_PATH_MAX];     // the help file

// Front-end hooks.  result_list_hook receives the settings listing and the
// help text (the dialog's result list; the terminal prints them); null
// means there is no result list and the text is not shown.
// server_history_hook is offered every name server printed from an NS
// record; null when the front end keeps no server history.
extern void (*result_list_hook)(const char* text);
extern void (*server_history_hook)(const char* name);

// Resets the state above to its start-up values (result_stream standard
// output, type A, class IN, port 53, the first root server, no hooks).
void pellor_state_reset();

// ---- start-up ------------------------------------------------------------------
// What the command line asked for beyond the settings.
struct pellor_args {
    std::string host;             // the host of a one-shot lookup; empty: interactive
    bool force_terminal = false;  // -t: interactive mode on the terminal
};
inline constexpr int PELLOR_CONTINUE = -1000;  // pellor_start: go on with the mode

// Program start: paths, resolver, the start-up file, the command line, the
// server argument, the default server.  Returns PELLOR_CONTINUE with *args
// filled, or the exit status the program must end with (usage error,
// --help, --version, no default server).
int pellor_start(int argc, char** argv, pellor_args* args);
// The start-up file: each line of $HOME plus startup_file_path through
// ApplySetting.
void ReadStartupFile();
// The usage text (five lines) to the stream.
void PrintUsage(FILE* out);
// Chooses the default server from the resolver's servers.  0, or -1 after
// "*** Default servers are not available".
int ChooseDefaultServer();
// The local host as default server (127.0.0.1).
void UseLocalServer();

// ---- settings ------------------------------------------------------------------
// Applies one settings keyword ("set" and white space before it are
// skipped).  0, or LOOKUP_ERROR after a complaint on standard error.
int ApplySetting(const char* text);
// The settings listing (keyword "all").
void ListSettings();
// The search list becomes the default domain and up to two parents.
void RebuildSearchFromDomain();
// The search list (and default domain) from a '/'-separated list.
void SetSearchList(const char* list);
// Type and class mnemonics; an unknown one is reported on standard error
// ("unknown query type: %s") and old_value is returned.
int StringToType(const char* text, int old_value);
int StringToClass(const char* text, int old_value);

// ---- commands ------------------------------------------------------------------
// "server NAME", "lserver NAME" (local) or just NAME.
int SetDefaultServer(const char* text, bool local);
// Host lookup of the first word of text.
int LookupCommand(const char* text);
int ResolveAndReport(const char* host);
// The help file's text through result_list_hook.
void ShowHelp();
// True for a dotted-decimal IPv4 address; *addr (network order) when given.
bool IsDottedAddress(const char* text, in_addr* addr);
// A literal address: dotted IPv4 (as IsDottedAddress) or IPv6 text.
bool IsAddressLiteral(const char* text, net_addr* addr);
// Rewrites a dotted address in place as its in-addr.arpa. name (text has
// size bytes); any other text is left as it is.
void AddressToPtrName(char* text, size_t size);
// The first address of an entry, or of its first name server; false when
// neither has one.
bool EntryAddress(const HostEntry& entry, net_addr* addr);

// What a Query line asks for: the dialog's rules ("ls " with at least
// three words and a second beginning "-t", other "ls ", "finger ", "view ",
// else a host lookup).  An "ls" line may end in "> FILE" (or ">> FILE", to
// append): the listing goes to FILE.
enum class QueryLineKind {
    list_by_type,
    list,
    finger,
    view,
    lookup
};
QueryLineKind ClassifyQueryLine(const char* text);
// Runs a Query line through its handler; the handler's result.
int RunQueryLine(const char* text);

// ---- lookups -------------------------------------------------------------------
int QueryByName(const net_addr& server, int cls, int type, const char* name, HostEntry* entry, bool as_server);
int QueryInDomain(const net_addr& server, int cls, int type, const char* name, const char* domain,
                  HostEntry* entry, bool as_server);
int QueryByAddress(const net_addr& server, const net_addr& address, HostEntry* entry);
int SendAndParse(const net_addr& server, int type, const uint8_t* query, int qlen, bool reverse, HostEntry* entry,
                 bool as_server);
// Decodes a reply (of len bytes) into the entry or prints its records, as
// SendAndParse does once the reply is in.
int ParseAnswer(const uint8_t* answer, int len, int type, bool reverse, HostEntry* entry, bool as_server);
// Exchanges one message with the server at server_port.  0 with *anslen,
// or a negative lookup code.  With EDNS on the query goes with an OPT
// record offering edns_bufsize (at most anssize); a server that answers it
// FORMERR or NOTIMP without an OPT record of its own is asked again
// without.  The answer comes back without its OPT record (debug mode has
// printed it).
int SendRequest(const net_addr& server, const uint8_t* query, int qlen, uint8_t* answer, int anssize, int* anslen);
// The host alias of name from the file named by $HOSTALIASES; true with the
// alias in out (outsize bytes).
bool HostAlias(const char* name, char* out, size_t outsize);

// ---- printers --------------------------------------------------------------------
void PrintHostEntry(FILE* out, const char* title, const HostEntry* entry);
// One resource record at cp inside [msg, eom); the position after it, or
// null on a malformed record.
const uint8_t* PrintRecord(const uint8_t* cp, const uint8_t* msg, const uint8_t* eom, FILE* out);
// A whole message (the debug dump).
void PrintMessage(const uint8_t* msg, const uint8_t* eom, bool header, FILE* out);
// The position after the question section and how_many - 1 further
// sections, or null.
const uint8_t* SkipSections(const uint8_t* msg, int how_many, const uint8_t* eom);
const char* ErrorText(int code);
const char* TypeDescription(int type);

// ---- zone listing and finger -------------------------------------------------------
int ListZone(const char* text);
int ListZoneByType(const char* text);
// "view FILE": the file (a listing written by "ls ... > FILE") with its
// records sorted.
int ViewFile(const char* text);
int TransferZone(int wanted_type, const char* domain);
// Prints the answer records of one transfer message.
int PrintListedRecord(const uint8_t* msg, const uint8_t* eom, int wanted_type, const char* domain);
// Cuts ".domain" off the end of name (ignoring case); true when it did.
bool StripDomain(char* name, const char* domain);
int FingerHost(const char* text);

// ---- host lookup by name -----------------------------------------------------------
// Host-lookup status codes, kept in host_lookup_error after every call.
inline constexpr int HOST_LOOKUP_OK = 0;
inline constexpr int HOST_NOT_FOUND_ERR = 1;
inline constexpr int HOST_TRY_AGAIN_ERR = 2;
inline constexpr int HOST_NO_RECOVERY_ERR = 3;
inline constexpr int HOST_NO_DATA_ERR = 4;
extern int host_lookup_error;
// The socket error left by the last failed send of res_query (0 when the
// last send succeeded); ECONNREFUSED sends host_by_name to the hosts file.
extern int host_send_error;

inline constexpr int HOST_MAXALIASES = 34;
inline constexpr int HOST_MAXADDRS = 34;
inline constexpr int HOST_BUFFER_SIZE = 8192;
inline constexpr int HOST_NAME_LIMIT = 63;  // names in a record are shorter than this

// The record filled by each host lookup (one static instance).
struct host_record {
    const char* h_name;
    const char* h_aliases[HOST_MAXALIASES + 1];     // null-terminated
    int h_addrtype;                                 // AF_INET or AF_INET6
    int h_length;                                   // 4 or 16
    const uint8_t* h_addr_list[HOST_MAXADDRS + 1];  // null-terminated
};

const host_record* host_by_name(const char* name);
const host_record* host_by_name_family(const char* name, int family);
const host_record* hosts_file_lookup(const char* name, int family);
int res_search(const char* name, int cls, int type, uint8_t* answer, int anslen);
int res_querydomain(const char* name, const char* domain, int cls, int type, uint8_t* answer, int anslen);
int res_query(const char* name, int cls, int type, uint8_t* answer, int anslen);
// Decodes a reply to the asked name and type into the host record, as
// host_by_name_family does after res_search.
const host_record* host_answer(const uint8_t* answer, int anslen, const char* qname, int qtype);
