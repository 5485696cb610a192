// The zone transfer agent: asks a zone's masters for their SOA serial over
// TCP, pulls the zone when a master has a newer one (AXFR for a secondary
// zone; SOA, NS, SOA queries for a stub zone), writes it as a master file
// and puts that file in place of the zone's backup file.  The server starts
// one agent process per transfer and acts on its exit code.
#pragma once

#include "resolver/netaddr.h"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "resolver/edns.h"
#include "resolver/rr_wire.h"
#include "resolver/tsig.h"
#include "resolver/wire.h"

// ---- exit codes ------------------------------------------------------------
inline constexpr int XFER_UP_TO_DATE = 0;  // a master has the same serial; nothing written
inline constexpr int XFER_SUCCESS = 1;     // new data in the backup file
inline constexpr int XFER_TIMEOUT = 2;     // no master reachable, or no masters
inline constexpr int XFER_FAIL = 3;        // any other failure
inline constexpr int XFER_KILLED = 4;      // never returned: the server's code for a killed agent

// ---- zone types (the server's zone table numbers) --------------------------
inline constexpr int Z_SECONDARY = 2;
inline constexpr int Z_STUB = 4;

// ---- limits ----------------------------------------------------------------
inline constexpr int XFER_NSMAX = 16;          // masters kept from the command line
inline constexpr int XFER_KEYS_MAX = 64;       // lines of a -k key file
inline constexpr int XFER_BUF_INITIAL = 1024;  // first size of the receive buffer
inline constexpr int XFER_DATA_MAX = 2048;     // decoded data of one record
inline constexpr int XFER_QUERY_MAX = DNS_PACKET_MAX + EDNS_OPT_FIXED;
inline constexpr int XFER_SOA_WAIT = 120;      // seconds for the serial answer
inline constexpr int XFER_FIRST_WAIT = 300;    // seconds for the first transfer message
inline constexpr int XFER_NEXT_WAIT = 120;     // seconds for every later one
inline constexpr int XFER_CONNECT_WAIT = 120;  // seconds for a connection or a write
// Bytes one transfer may bring (messages with their length bytes) before the
// agent stops it; -m changes it.
inline constexpr uint64_t XFER_SIZE_DEFAULT = 1ull << 30;

// print_output's result when the output file cannot be written: the agent
// ends with XFER_FAIL at once.
inline constexpr int PRINT_OUTPUT_WRITE_FAILED = -2;

// The five numbers of an SOA record.
struct zone_values {
    uint32_t z_serial = 0;
    uint32_t z_refresh = 0;
    uint32_t z_retry = 0;
    uint32_t z_expire = 0;
    uint32_t z_minimum = 0;
};

// The one zone of this agent, as main sets it up from the command line.
struct xfer_zone {
    int z_type = Z_SECONDARY;  // Z_SECONDARY or Z_STUB
    int z_class = C_IN;
    char z_origin[DNS_NAME_TEXT_MAX] = "";  // no trailing dot; "" is the root
    const char* z_arg = "";                 // the -z word as given (file header)
    const char* z_source = "";              // the backup file
    uint32_t z_serial = 0;                  // the serial the server holds; 0 = none
    net_addr z_addr[XFER_NSMAX]{};          // masters (IPv4 or IPv6), in order
    int z_addrcnt = 0;
    net_addr z_noedns[XFER_NSMAX]{};  // masters asked without EDNS (-E)
    int z_noednscnt = 0;
    uint16_t z_port = 0;  // master port, network byte order
};

// The agent's copy of a secondary zone in wire form, written beside the
// backup file ("<backup>.wire") after every transfer, from which an IXFR's
// differences are applied.  Used only when its serial is the one the
// server holds (-s).
struct xfer_copy {
    bool held = false;
    wire_record soa;                   // the copy's SOA
    std::vector<wire_record> records;  // its other records, rr_set_sort order
};

// The state of one agent run: the zone, the files, and the transfer state
// that print_output keeps from record to record.  One per process; tests
// and the fuzz harness make their own.
struct xfer_state {
    xfer_zone zone;
    bool quiet = false;                       // -q: leave out the failures marked quiet
    FILE* out = nullptr;                      // the output file (opened for update)
    const char* out_path = "";                // its name, for messages
    FILE* trace = nullptr;                    // -t: every received message as text, or null
    uint64_t size_limit = XFER_SIZE_DEFAULT;  // -m: bytes one transfer may bring
    uint64_t received = 0;                    // bytes of the transfer so far
    const tsig_key_line* keys = nullptr;      // -k: the lines of the key file
    int nkeys = 0;
    const tsig_key* key = nullptr;            // the master's key (of keys): every query
                                              // signed, every answer checked; null: none
    tsig_chain chain;                         // the signatures of the exchange under way

    // Transfer state.
    char zone_top[DNS_NAME_TEXT_MAX] = "";        // the zone's name
    char current_origin[DNS_NAME_TEXT_MAX] = "";  // origin last written with $ORIGIN
    char prev_dname[DNS_NAME_TEXT_MAX] = "";      // owner last written
    char last_ns_name[DNS_NAME_TEXT_MAX] = "";    // owner of the last NS record
    int soa_count = 0;                            // SOAs of the zone seen in this transfer: 0, 1, 2
    int ns_count = 0;                             // stub: NS records received
    int stub_query_type = T_SOA;                  // stub: type of the query last sent
    int soa_seen = 0;                             // SOAs of the zone met since the caller cleared it
    bool edns = true;                             // the queries to the master now asked carry an OPT record
    uint32_t minimum_ttl = 0;                     // minimum of the last SOA decoded
    bool ignoring = false;                        // the previous record was written commented out
    zone_values zone_start;                       // the first SOA
    zone_values zone_finish;                      // the closing SOA

    // Incremental transfers.
    bool ixfr = true;                  // -A clears it: AXFR only
    xfer_copy copy;                    // the copy read at start (held when usable)
    std::vector<wire_record> records;  // the transfer's records, uncompressed
                                       // (secondary zones; the copy written after)
    bool records_ok = true;            // records holds every record of the transfer
    std::string differences;           // the last IXFR's differences as a master file
                                       // (differences_text); "" when it was none
};

// The text prev_dname and current_origin hold when they must match no name
// (so the next record writes its origin and owner again).
inline constexpr char XFER_NO_NAME[] = "\001";

// ---- the agent -------------------------------------------------------------
// The whole program: command line, files, getzone, the backup file.
// Returns the process exit code.
int xfer_main(int argc, char** argv);

// The exchange with the masters in turn.  Returns an exit code.
int getzone(xfer_state& xs);

// Resets the transfer state to its start (zone_top, origins, counts).
void xfer_reset(xfer_state& xs);

// Empties the output file for a transfer that starts over (logs
// "ftruncate" unless quiet).  0 or -1.
int xfer_output_rewind(xfer_state& xs);

// Decodes the record at msg[pos] (inside msg[0, msglen)) and writes it to
// xs.out in master-file form.  Returns the bytes the record takes in the
// message; -1 with the message's response code set to FORMERR (NOTIMP for
// an unknown type) when it cannot be used; PRINT_OUTPUT_WRITE_FAILED when
// the output file failed (logged).
int print_output(xfer_state& xs, uint8_t* msg, int msglen, int pos);

// Reads the numbers of the SOA record whose type field is at the cursor
// rec (the owner already passed) into *zv.  The record must be of type SOA
// and class zclass, lie inside the message and end where its RDLENGTH
// says.  Returns null, or the error text ("zinfo too short", "zinfo wrong
// typ/cla/ttl", "zinfo mname", "zinfo hname", "zinfo dlen").
const char* soa_zinfo(zone_values* zv, int zclass, msg_cursor rec);

// The offset of the first record of the transfer message msg[0, len),
// past its questions, when that record's owner name can be read; else -1.
int xfer_first_record(const uint8_t* msg, int len);

// Checks the answer msg[0, len) to the serial query sent to the master
// whose address text is from.  0 with the master's serial in *serial, or -1
// after logging why it is refused.
int soa_answer_check(xfer_state& xs, const uint8_t* msg, int len, const char* from, uint32_t* serial);

// Bytes received from a connection ahead of what was asked for, so that a
// stream of small messages costs one receive per buffer rather than two
// per message.
struct net_buffer {
    uint8_t nb_data[65536];
    size_t nb_start = 0;  // next byte to hand out
    size_t nb_end = 0;    // end of the bytes held
};

// Reads exactly len bytes from the socket, waiting at most seconds for
// each piece.  With nb, bytes it holds come first and a receive may take
// more than len into it for the next call.  0, or -1 after logging the
// failure.
int netread(int fd, uint8_t* buf, int len, int seconds, net_buffer* nb = nullptr);

// ---- incremental transfers (xfer_ixfr.cpp) -----------------------------------------
// The file of the copy: "ZXCP", version 1, a zero byte, the class (2
// bytes), the zone's name (2-byte length, wire form), the SOA, the number
// of other records (4 bytes) and the records, each with a 2-byte length
// before it, and "ZEND".
void copy_encode(const xfer_copy& copy, uint16_t cls, std::string& out);
// Reads a copy's file form for the zone origin (wire form) and class: 0,
// or -1 with *why.
int copy_decode(std::span<const uint8_t> data, std::span<const uint8_t> origin, uint16_t cls,
                xfer_copy& out, const char** why);
// Reads the copy of the zone from path when it holds the serial held:
// true, with xs.copy filled.  A missing, unreadable or other copy is
// passed over (logged at debug level).
bool copy_load(xfer_state& xs, const char* path);
// Writes xs.records as the copy of the zone to path through a temporary
// file renamed over it.  0, or -1 (logged).
int copy_save(xfer_state& xs, const char* path);

// The records of an IXFR answer in the order they come (RFC 1995): the
// server's SOA first; then either the whole zone and the SOA again (the
// AXFR form), or differences (an old SOA, the deleted records, a new SOA,
// the added records), ended by the server's SOA again.
struct ixfr_reader {
    enum class step {
        first,
        second,
        axfr,
        del,
        add,
        done
    };
    step at = step::first;
    std::string origin;  // the zone's name, wire form
    uint16_t cls = 0;
    wire_record soa;                // the server's SOA
    uint32_t serial = 0;            // its serial
    bool axfr = false;              // the answer is the whole zone
    std::vector<wire_record> zone;  // the AXFR form's records (SOA left out)
    std::vector<zone_diff> diffs;   // the differences, in order
};
// Takes the next record.  0 more are wanted; 1 the answer is complete; -1
// the record cannot come here (with *why).
int ixfr_take(ixfr_reader& r, const wire_record& rr, const char** why);
// Whether the answer so far is the server's SOA alone (a server that finds
// the client current).
bool ixfr_soa_alone(const ixfr_reader& r);
// The zone the complete answer leads to from the copy: the AXFR form's
// records, or the copy with each difference applied in turn (each must
// start at the serial reached, each deleted record must be there and the
// last must end at the server's serial).  0 with the records (sorted) and
// SOA, or -1 with *why.
int ixfr_result(const ixfr_reader& r, const xfer_copy& copy, std::vector<wire_record>& records,
                wire_record& soa, const char** why);
// The differences of a complete answer that is not in the AXFR form as a
// master file into out: a $ORIGIN line, then the records in the order of
// the answer (the server's SOA, each difference's old SOA, deleted
// records, new SOA and added records, the server's SOA again), each with
// its absolute owner, TTL, class and type.  False when a record has no
// text form.
bool differences_text(const ixfr_reader& r, std::string& out);

// Writes a zone (its SOA and other records) to the output file in
// master-file form, as a transfer of it would, and keeps it in xs.records.
// 0, -1 when a record cannot be written, PRINT_OUTPUT_WRITE_FAILED.
int write_zone(xfer_state& xs, const wire_record& soa, const std::vector<wire_record>& records);

// ---- serial arithmetic -------------------------------------------------------
// a - b as a signed 32-bit number: > 0 when a is newer than b.
inline int32_t serial_diff(uint32_t a, uint32_t b) { return int32_t(a - b); }
inline bool serial_newer(uint32_t a, uint32_t b) { return serial_diff(a, b) > 0; }

// ---- names in the backup file ---------------------------------------------------
// Whether a name lies in the zone: text_in_domain (resolver/wire.h).
// The part of a text name after its first unescaped dot ("" when none).
const char* name_parent(const char* name);
// The first label of a text name into buf (escapes kept).
void name_first_label(const char* name, char* buf, size_t bufsiz);
// Writes a name (the text form dn_expand gives) so that the master-file
// reader gives back the same text: blanks, line ends, ";", quotes and
// parentheses get a backslash; so do "$" and "@" first in an owner.  In a
// line written commented out (commented), control characters are written
// as \DDD instead, so that nothing of the record reaches the next line.
void put_name(FILE* out, const char* text, bool owner, bool commented);
// Writes a character-string in double quotes: newline, double quote and
// backslash get a backslash before them; in a commented line control
// characters are written as \DDD.
void put_string(FILE* out, const uint8_t* s, size_t n, bool commented);

// ---- files -----------------------------------------------------------------
// Creates stem + ".XXXXXX" exclusively: the X's become the decimal digits of
// the process id; while the name is taken, its first replaced position
// steps through a to z.  The name goes to name (namesiz bytes).  Returns
// the open descriptor, or -1 with errno.
int make_unique_file(const char* stem, int pid, char* name, size_t namesiz);

// ---- WKS names ---------------------------------------------------------------
// Reads the services and protocols files into the agent's lists.
void wks_lists_load();
// The service name of a port for a protocol name, else the decimal port
// (text valid until the next call).
const char* wks_service_name(int port, const char* proto);
// The protocol name of a number, else the decimal number.
const char* wks_protocol_name(int number);
