// The exchange with the masters: the serial query, the comparison, and the
// transfer on the same connection (AXFR, or the stub zone's queries).
#include "xfer.h"

#include "compat/debug.h"
#include "compat/step_trace.h"
#include "compat/syslog.h"
#include "resolver/print.h"
#include "resolver/res.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef XFER_VERSION_TEXT
// Asks the zone's masters in turn for their serial over TCP and, when one is newer than the serial
// held, writes that master's copy of the zone to the output stream. getzone walks the address
// list, and ask_master handles one connection: it sends the SOA query, has soa_answer_check judge
// the reply and hands the open socket to transfer. These steps share one xfer_state, whose record
// counts tell transfer which query comes next and when the zone is complete. The outcome value
// decides whether the next master gets a turn. netread serves both phases, but the read-ahead
// buffer belongs to the transfer phase alone.
#define XFER_VERSION_TEXT "zonod-xfer"
#endif

namespace {

// A socket closed when it goes out of scope.
struct socket_fd {
    // -1 means no socket, so a failed ::socket leaves nothing to close. Don't copy the struct:
    // both copies would close the same descriptor.
    int fd = -1;
    ~socket_fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The receive buffer: allocated on first use, grown to the largest message.
struct rx_buffer {
    uint8_t* p = nullptr;
    size_t size = 0;
    ~rx_buffer() { std::free(p); }
    // Never shrinks. On failure the old block and size stay valid, so the buffer can still be used
    // or freed; on success realloc may have moved the block, so pointers into it must be taken
    // again.
    bool grow(size_t n)
    {
        if (n <= size)
            return true;
        void* q = std::realloc(p, n);
        if (q == nullptr)
            return false;
        p = static_cast<uint8_t*>(q);
        size = n;
        return true;
    }
};

// What asking one master came to.
enum class outcome {
    next_clean,        // go on with the next master; nothing wrong with this one
    next_unreachable,  // could not connect: go on
    next_error,        // a failure marked against this master: go on
    done,              // stop with the code given
    retry_axfr,        // the IXFR failed: ask the same master again for AXFR
};

const char* zone_text(const xfer_zone& zp) { return zp.z_origin[0] != '\0' ? zp.z_origin : "."; }

bool name_equal(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (ascii_lower(uint8_t(*a)) != ascii_lower(uint8_t(*b)))
            return false;
    // The loop stops at the shorter name's end, so this is true only if both ended: "abc" against
    // "abcd" compares '\0' with 'd' and fails.
    return *a == *b;
}

// The message of len bytes at msg without its OPT record (a master that
// takes EDNS adds one to its answers); its new length.
int without_opt(uint8_t* msg, int len)
{
    edns_info e;
    if (edns_find(std::span<const uint8_t>(msg, size_t(len)), &e) == edns_scan::ok)
        return edns_strip(msg, len, e);
    return len;
}

// True when the master at addr is to be asked without EDNS (-E).
bool master_noedns(const xfer_zone& zp, const net_addr& addr)
{
    for (int i = 0; i < zp.z_noednscnt; i++)
        if (zp.z_noedns[i] == addr)
            return true;
    return false;
}

// Builds and sends one query of the given type on the connection.
// 0 sent; 1 the query could not be built (logged unless quiet); -1 the
// write failed (logged).
int send_query(xfer_state& xs, int fd, int type, const wire_record* authority = nullptr)
{
    // Room for the client's SOA of an IXFR besides the question.
    uint8_t q[XFER_QUERY_MAX + 3 * DNS_NAME_WIRE_MAX + DNS_RR_FIXED + 20];
    int n = res_mkquery(OP_QUERY, xs.zone.z_origin, xs.zone.z_class, type, nullptr, 0, nullptr, q, XFER_QUERY_MAX);
    if (n >= 0 && authority != nullptr) {
        std::memcpy(q + n, authority->data(), authority->size());
        n += int(authority->size());
        put_u16(1, q + 8);  // NSCOUNT
    }
    if (n < 0) {
        if (!xs.quiet)
            syslog(LOG_WARNING, "zone %s: res_mkquery %s failed", zone_text(xs.zone),
                   type == T_AXFR ? "T_AXFR" : type == T_NS ? "T_NS"
                                                            : "T_SOA");
        return 1;
    }
    int len = n;
    if (xs.edns) {
        // Over TCP the payload size says nothing; our usual one is offered.
        len = edns_append(q, n, int(sizeof q), EDNS_PAYLOAD_DEFAULT, 0, nullptr, 0);
        if (len < 0)
            len = n;
    }
    if (xs.key != nullptr) {
        // A new exchange: the query signed last (after any OPT record).
        xs.chain = tsig_chain{};
        size_t signed_len = 0;
        const int r = tsig_sign(q, size_t(len), sizeof q, *xs.key, xs.chain,
                                uint64_t(std::time(nullptr)), &signed_len);
        if (r != 0) {
            syslog(LOG_WARNING, "zone %s: TSIG: %s", zone_text(xs.zone), tsig_strerror(r));
            return 1;
        }
        len = int(signed_len);
    }
    if (res_tcp_write_msg(fd, q, len, XFER_CONNECT_WAIT * 1000) < 0) {
        syslog(LOG_WARNING, "writemsg: %m");
        return -1;
    }
    return 0;
}

// The file header: the agent's version, the zone and the serial held, the
// master and the time.
void write_header(xfer_state& xs, const char* from)
{
    const char* v = XFER_VERSION_TEXT;
    // A version text of several lines becomes one comment line for each, with leading blanks
    // dropped: "A 1\n\tB 2" gives a line for "A 1" and one for "B 2". Without the ';' on each, the
    // later lines would be read as zone data.
    while (*v != '\0') {
        while (*v == ' ' || *v == '\t')
            v++;
        const char* end = std::strchr(v, '\n');
        const int n = end != nullptr ? int(end - v) : int(std::strlen(v));
        std::fprintf(xs.out, "; DOVREL version %.*s\n", n, v);
        v += n;
        if (*v == '\n')
            v++;
    }
    std::fprintf(xs.out, "; zone '%s'   last serial %lu\n", xs.zone.z_arg, (unsigned long)xs.zone.z_serial);
    const std::time_t now = std::time(nullptr);
    char when[64];
    // ctime_r ends its text with a newline, so the fallback has one too and the format below adds
    // none.
    if (ctime_r(&now, when) == nullptr)
        std::snprintf(when, sizeof when, "?\n");
    std::fprintf(xs.out, "; from %s   at %s", from, when);
}

// Passes count records from *pos to print_output.  0 when all were used;
// -1 at the first that could not be; PRINT_OUTPUT_WRITE_FAILED.
int print_records(xfer_state& xs, uint8_t* msg, int len, int* pos, int count)
{
    for (int i = 0; i < count; i++) {
        // *pos moves only past records that were used, so after a failure it still points at the
        // record that stopped the loop.
        const int n = print_output(xs, msg, len, *pos);
        if (n < 0)
            return n;
        *pos += n;
    }
    return 0;
}

// Checks the signature of an answer message (with -k) and leaves it out of
// the message; false after logging why it is refused.
bool answer_signed(xfer_state& xs, uint8_t* msg, int* len, const char* from)
{
    if (xs.key == nullptr)
        return true;
    size_t l = size_t(*len);
    uint16_t peer_error = 0;
    const int r = tsig_verify(msg, &l, *xs.key, xs.chain, uint64_t(std::time(nullptr)), false,
                              &peer_error);
    if (r != 0) {
        syslog(LOG_WARNING, "TSIG of the answer from [%s] for zone %s refused: %s (error %u)", from,
               zone_text(xs.zone), tsig_strerror(r), unsigned(peer_error));
        return false;
    }
    *len = int(l);
    return true;
}

// The transfer on an open connection once the master's serial is newer.
// Returns next_error or done (code in *code).
outcome transfer(xfer_state& xs, int fd, rx_buffer& buf, const char* from, int* code)
{
    xfer_zone& zp = xs.zone;
    const bool stub = zp.z_type == Z_STUB;
    static net_buffer nb;
    nb.nb_start = nb.nb_end = 0;
    xs.received = 0;
    for (;;) {
        if (xs.soa_count == 0 || stub) {
            const int type = !stub ? T_AXFR : xs.soa_count == 1 && xs.ns_count == 0 ? T_NS
                                                                                    : T_SOA;
            xs.stub_query_type = type;
            const int s = send_query(xs, fd, type);
            if (s > 0) {
                *code = XFER_FAIL;
                return outcome::done;
            }
            if (s < 0)
                return outcome::next_error;
        }
        uint8_t lenbuf[2];
        if (netread(fd, lenbuf, 2, xs.soa_count == 0 ? XFER_FIRST_WAIT : XFER_NEXT_WAIT, &nb) < 0)
            return outcome::next_error;
        const int rawlen = get_u16(lenbuf);
        xs.received += 2 + uint64_t(rawlen);
        if (xs.received > xs.size_limit) {
            // A master that sends without end: the old copy stays.
            syslog(LOG_WARNING, "transfer of zone %s from [%s] stopped: more than %llu bytes", zone_text(zp),
                   from, static_cast<unsigned long long>(xs.size_limit));
            *code = XFER_FAIL;
            return outcome::done;
        }
        if (rawlen == 0) {
            // The transfer is not complete before the closing SOA: a
            // cut-off transfer must never replace the backup file.
            syslog(LOG_WARNING, "zero-length message from [%s] before the end of the transfer, zone %s", from,
                   zone_text(zp));
            return outcome::next_error;
        }
        if (!buf.grow(size_t(rawlen))) {
            syslog(LOG_WARNING, "malloc(%u) failed for packet from server [%s], zone %s\n", unsigned(rawlen), from,
                   zone_text(zp));
            return outcome::next_error;
        }
        if (netread(fd, buf.p, rawlen, XFER_NEXT_WAIT, &nb) < 0)
            return outcome::next_error;
        if (ddt_on(3)) {
            ddt_printf(3, "len = %d\n", rawlen);
            query_print(buf.p, rawlen, ddt);
        }
        if (xs.trace != nullptr)
            query_print(buf.p, rawlen, xs.trace);

        uint8_t* const msg = buf.p;
        int signed_len = rawlen;
        if (!answer_signed(xs, msg, &signed_len, from))
            return outcome::next_error;
        const int len = without_opt(msg, signed_len);
        dns_header h;
        bool short_record = !header_get({msg, size_t(len)}, &h);
        if (!short_record && h.rcode != R_NOERROR) {
            // A refusal or an error ends the transfer now rather than at
            // the time-out of the next read.
            syslog(LOG_WARNING, "[%s] %s query for %s got rcode %d", from, type_name(xs.stub_query_type),
                   zone_text(zp), int(h.rcode));
            return outcome::next_error;
        }
        int pos = short_record ? -1 : xfer_first_record(msg, len);
        if (pos < 0) {
            syslog(LOG_WARNING, "record too short from [%s], zone %s\n", from, zone_text(zp));
            return outcome::next_error;
        }

        int r = 0;
        if (!stub) {
            const int first = pos;
            r = print_records(xs, msg, len, &pos, h.ancount);
            // The records kept for the copy in wire form (secondary zones).
            msg_cursor rc(std::span<const uint8_t>(msg, size_t(len)), size_t(first));
            for (int i = 0; r == 0 && i < h.ancount; i++) {
                wire_record rr;
                if (!wire_rr_take(rc, rr)) {
                    xs.records_ok = false;  // no copy of this transfer
                    break;
                }
                xs.records.push_back(std::move(rr));
            }
        } else {
            xs.soa_seen = 0;
            r = print_records(xs, msg, len, &pos, h.ancount);
            if (r != PRINT_OUTPUT_WRITE_FAILED) {
                if (xs.stub_query_type == T_SOA && xs.soa_seen == 0) {
                    syslog(LOG_ERR, "stubs: no SOA in answer");
                    return outcome::next_error;
                }
                if (xs.stub_query_type == T_NS && xs.ns_count == 0) {
                    syslog(LOG_ERR, "stubs: no NS in answer");
                    return outcome::next_error;
                }
                if (r == 0)
                    r = print_records(xs, msg, len, &pos, int(h.nscount) + int(h.arcount));
            }
        }
        if (r == PRINT_OUTPUT_WRITE_FAILED) {
            *code = XFER_FAIL;
            return outcome::done;
        }
        if (r < 0) {
            syslog(LOG_WARNING, "print_output: unparseable answer (%d), zone %s", hdr_rcode(msg), zone_text(zp));
            return outcome::next_error;
        }
        if (pos != len) {
            syslog(LOG_WARNING, "print_output: short answer (%d, %d), zone %s", pos, len, zone_text(zp));
            return outcome::next_error;
        }
        if (xs.soa_count >= 2) {
            // The end of a signed stream is signed.
            if (xs.key != nullptr && xs.chain.unsigned_run > 0) {
                syslog(LOG_WARNING, "TSIG: the last message from [%s] for zone %s is not signed", from,
                       zone_text(zp));
                return outcome::next_error;
            }
            break;
        }
    }
    *code = XFER_SUCCESS;
    return outcome::done;
}

// Reads one message of a transfer into buf: its length, the bytes, the
// signature checked (and left out) and the OPT record left out.  0 with
// *len, or -1 (logged).
int read_message(xfer_state& xs, int fd, rx_buffer& buf, net_buffer& nb, int wait, const char* from,
                 int* len)
{
    uint8_t lenbuf[2];
    if (netread(fd, lenbuf, 2, wait, &nb) < 0)
        return -1;
    const int rawlen = get_u16(lenbuf);
    xs.received += 2 + uint64_t(rawlen);
    if (xs.received > xs.size_limit) {
        syslog(LOG_WARNING, "transfer of zone %s from [%s] stopped: more than %llu bytes", zone_text(xs.zone),
               from, static_cast<unsigned long long>(xs.size_limit));
        return -1;
    }
    if (rawlen == 0 || !buf.grow(size_t(rawlen)) || netread(fd, buf.p, rawlen, XFER_NEXT_WAIT, &nb) < 0)
        return -1;
    if (ddt_on(3)) {
        ddt_printf(3, "len = %d\n", rawlen);
        query_print(buf.p, rawlen, ddt);
    }
    if (xs.trace != nullptr)
        query_print(buf.p, rawlen, xs.trace);
    int signed_len = rawlen;
    if (!answer_signed(xs, buf.p, &signed_len, from))
        return -1;
    *len = without_opt(buf.p, signed_len);
    return 0;
}

// The IXFR exchange on an open connection once the master's serial is
// newer and the agent holds a copy of the zone: the differences (or the
// whole zone) read, applied to the copy, and the result written as a
// transfer's output.  Returns done (code in *code), or retry_axfr after
// logging why the IXFR failed (the output is then written again by AXFR).
outcome ixfr_transfer(xfer_state& xs, int fd, rx_buffer& buf, const char* from, int* code)
{
    xfer_zone& zp = xs.zone;
    ixfr_reader r;
    r.origin = xs.copy.soa.substr(0, wire_rr_owner_len(xs.copy.soa));
    r.cls = uint16_t(zp.z_class);
    const char* why = nullptr;
    auto failed = [&](const char* reason) {
        syslog(LOG_NOTICE, "IXFR of zone %s from [%s] failed: %s; asking AXFR", zone_text(zp), from, reason);
        return outcome::retry_axfr;
    };
    if (send_query(xs, fd, T_IXFR, &xs.copy.soa) != 0)
        return failed("the query was not sent");
    static net_buffer nb;
    nb.nb_start = nb.nb_end = 0;
    xs.received = 0;
    for (int count = 0; r.at != ixfr_reader::step::done; count++) {
        int len = 0;
        if (read_message(xs, fd, buf, nb, count == 0 ? XFER_FIRST_WAIT : XFER_NEXT_WAIT, from, &len) != 0)
            return failed("the answer was not read");
        const std::span<const uint8_t> m(buf.p, size_t(len));
        dns_header h;
        if (!header_get(m, &h))
            return failed("a message too short");
        if (h.rcode != R_NOERROR) {
            syslog(LOG_WARNING, "[%s] IXFR query for %s got rcode %d", from, zone_text(zp), int(h.rcode));
            return failed("an error answer");
        }
        msg_cursor c(m, DNS_HEADER_SIZE);
        for (int i = 0; i < h.qdcount; i++) {
            c.skip_name();
            c.skip(DNS_QUESTION_FIXED);
        }
        if (c.err())
            return failed("a malformed question");
        for (int i = 0; i < h.ancount; i++) {
            wire_record rr;
            if (!wire_rr_take(c, rr))
                return failed("a malformed record");
            const int t = ixfr_take(r, rr, &why);
            if (t < 0 || (t == 1 && i + 1 < h.ancount))
                return failed(t < 0 ? why : "records after the end");
        }
        if (count == 0 && r.at == ixfr_reader::step::first)
            return failed("the first message holds no SOA");
        // A first message of the new SOA alone is the whole answer only
        // when that serial is not newer than ours; else the differences
        // follow in the next messages (a master may send the SOA answer as
        // a message of its own, as this server does).
        if (count == 0 && ixfr_soa_alone(r) && !serial_newer(r.serial, zp.z_serial))
            return failed("the master sent its SOA alone");
    }
    if (xs.key != nullptr && xs.chain.unsigned_run > 0)
        return failed("the last message is not signed");
    std::vector<wire_record> records;
    wire_record soa;
    if (ixfr_result(r, xs.copy, records, soa, &why) != 0)
        return failed(why);
    const int w = write_zone(xs, soa, records);
    if (w == PRINT_OUTPUT_WRITE_FAILED) {
        *code = XFER_FAIL;
        return outcome::done;
    }
    if (w < 0)
        return failed("a record could not be written");
    // The differences themselves, for a server that applies them to the
    // zone it has loaded rather than read the whole copy.
    if (!r.axfr && !differences_text(r, xs.differences))
        xs.differences.clear();
    if (r.axfr)
        syslog(LOG_INFO, "zone %s from [%s]: IXFR answered with the whole zone, serial %lu", zone_text(zp), from,
               (unsigned long)r.serial);
    else
        syslog(LOG_INFO, "zone %s from [%s]: IXFR, %zu differences from serial %lu to %lu", zone_text(zp), from,
               r.diffs.size(), (unsigned long)zp.z_serial, (unsigned long)r.serial);
    *code = XFER_SUCCESS;
    return outcome::done;
}

// Asks master i for the zone's serial and pulls the zone when it is newer.
outcome ask_master(xfer_state& xs, int i, rx_buffer& buf, int* code)
{
    xfer_zone& zp = xs.zone;
    char from[NA_TEXT_MAX];
    na_format(zp.z_addr[i], from, sizeof from);
    // Each master is asked with its own key from the key file.
    if (xs.keys != nullptr)
        xs.key = tsig_key_for(xs.keys, xs.nkeys, zp.z_addr[i]);

    if (buf.p == nullptr && !buf.grow(XFER_BUF_INITIAL)) {
        syslog(LOG_WARNING, "malloc(%u) failed", unsigned(XFER_BUF_INITIAL));
        *code = XFER_FAIL;
        return outcome::done;
    }
    socket_fd s;
    s.fd = ::socket(na_is_v6(zp.z_addr[i]) ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.fd < 0) {
        syslog(LOG_WARNING, "socket: %m");
        *code = XFER_FAIL;
        return outcome::done;
    }
    const net_sockaddr sin = na_sockaddr(net_endpoint{zp.z_addr[i], ntohs(zp.z_port)});
    ddt_printf(2, "connecting to server #%d [%s].%d\n", i + 1, from, int(ntohs(zp.z_port)));
    if (res_tcp_connect(s.fd, &sin, XFER_CONNECT_WAIT * 1000) < 0) {
        if (!xs.quiet)
            syslog(LOG_WARNING, "connect(%s) for zone %s failed: %m", from, zone_text(zp));
        return outcome::next_unreachable;
    }

    // The SOA query goes with EDNS unless the master is listed without; a
    // master that answers it FORMERR or NOTIMP without an OPT record of its
    // own is asked again without on the same connection, and so is
    // everything after it.
    xs.edns = !master_noedns(zp, zp.z_addr[i]);
    int len = 0;
    for (int attempt = 0; attempt < 2; attempt++) {
        const int sq = send_query(xs, s.fd, T_SOA);
        if (sq > 0) {
            *code = XFER_FAIL;
            return outcome::done;
        }
        if (sq < 0)
            return outcome::next_error;
        uint8_t lenbuf[2];
        if (netread(s.fd, lenbuf, 2, XFER_SOA_WAIT) < 0)
            return outcome::next_error;
        const int rawlen = get_u16(lenbuf);
        if (rawlen == 0)
            return outcome::next_clean;
        if (!buf.grow(size_t(rawlen))) {
            syslog(LOG_WARNING, "malloc(%u) failed for SOA from server [%s], zone %s\n", unsigned(rawlen), from,
                   zone_text(zp));
            return outcome::next_clean;
        }
        if (netread(s.fd, buf.p, rawlen, XFER_SOA_WAIT) < 0)
            return outcome::next_error;
        if (ddt_on(3)) {
            ddt_printf(3, "len = %d\n", rawlen);
            query_print(buf.p, rawlen, ddt);
        }
        int signed_len = rawlen;
        if (!answer_signed(xs, buf.p, &signed_len, from))
            return outcome::next_error;
        len = without_opt(buf.p, signed_len);
        const int rcode = rawlen >= DNS_HEADER_SIZE ? hdr_rcode(buf.p) : 0;
        if (!xs.edns || len != signed_len || (rcode != R_FORMERR && rcode != R_NOTIMP))
            break;
        ddt_printf(1, "[%s] answers rcode %d to EDNS: asked again without\n", from, rcode);
        xs.edns = false;
    }
    uint32_t serial = 0;
    if (soa_answer_check(xs, buf.p, len, from, &serial) < 0)
        return outcome::next_error;

    const uint32_t held = zp.z_serial;
    if (held != 0 && serial_diff(serial, held) <= 0) {
        if (serial == held) {
            ddt_printf(1, "zone up-to-date, serial %u\n", unsigned(serial));
            *code = XFER_UP_TO_DATE;
            return outcome::done;
        }
        if (!xs.quiet)
            syslog(LOG_WARNING, "serial from [%s], zone %s: %u lower than current: %u\n", from, zone_text(zp),
                   unsigned(serial), unsigned(held));
        *code = XFER_FAIL;
        return outcome::done;
    }
    ddt_printf(1, "need update, serial %lu\n", (unsigned long)serial);
    step_trace("xfer-serial", zp.z_origin, serial);

    // The file holds this master's transfer alone, whatever an earlier
    // master's broken transfer left in it.
    xfer_reset(xs);
    if (xfer_output_rewind(xs) != 0) {
        *code = XFER_FAIL;
        return outcome::done;
    }
    write_header(xs, from);
    if (std::ferror(xs.out)) {
        syslog(LOG_ERR, "%s: %m", xs.out_path);
        *code = XFER_FAIL;
        return outcome::done;
    }
    if (xs.ixfr && xs.copy.held && zp.z_type == Z_SECONDARY && held != 0)
        return ixfr_transfer(xs, s.fd, buf, from, code);
    return transfer(xs, s.fd, buf, from, code);
}

}  // namespace

// Reads exactly len bytes into buf, or returns -1 after logging why. seconds limits each wait for
// data, not the whole read, so every arriving piece starts a new wait. nb may be null; otherwise
// it carries surplus bytes from one call to the next, so use the same nb for all reads of a
// connection.
int netread(int fd, uint8_t* buf, int len, int seconds, net_buffer* nb)
{
    int got = 0;
    // Hands over as much as is both held and still wanted: with 10 bytes held and 2 wanted,
    // nb_start moves from 0 to 2 and 8 stay for the next call.
    auto take = [&] {
        const size_t n = std::min(nb->nb_end - nb->nb_start, size_t(len - got));
        std::memcpy(buf + got, nb->nb_data + nb->nb_start, n);
        nb->nb_start += n;
        got += int(n);
    };
    // Held bytes came first on the stream, so they go out before anything new is received; they
    // may satisfy the call without a wait.
    if (nb != nullptr)
        take();
    while (got < len) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, seconds * 1000);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            syslog(LOG_ERR, "select (in xfer) error: %m");
            return -1;
        }
        if (n == 0) {
            errno = ETIMEDOUT;
            syslog(LOG_WARNING, "select (in xfer timed out) error: %m");
            return -1;
        }
        // Small reads go through the buffer, large ones straight in.
        const bool buffered = nb != nullptr && size_t(len - got) < sizeof nb->nb_data;
        // The loop gets here only with the buffer drained, because take would otherwise have met
        // the request. So refilling it overwrites nothing, and a direct read cannot overtake held
        // bytes.
        const ssize_t r = buffered ? ::recv(fd, nb->nb_data, sizeof nb->nb_data, 0)
                                   : ::recv(fd, buf + got, size_t(len - got), 0);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            syslog(LOG_ERR, "recv (in xfer) (len=%d): %m", len);
            return -1;
        }
        if (r == 0) {
            // A close by the peer sets no errno; clearing it keeps %m from printing a stale error.
            errno = 0;
            syslog(LOG_WARNING, "recv (in xfer) (connection closed by remote) : %m");
            return -1;
        }
        if (buffered) {
            nb->nb_start = 0;
            nb->nb_end = size_t(r);
            take();
        } else {
            got += int(r);
        }
    }
    return 0;
}

int soa_answer_check(xfer_state& xs, const uint8_t* msg, int len, const char* from, uint32_t* serial)
{
    const xfer_zone& zp = xs.zone;
    const std::span<const uint8_t> m(msg, size_t(len));
    const char* reason = nullptr;
    dns_header h;
    if (!header_get(m, &h)) {
        reason = "too short";
    } else if (h.rcode != R_NOERROR || !h.aa || h.qdcount != 1 || (h.ancount == 0 && h.nscount == 0)) {
        const char* why = !h.aa ? "not authoritative" : h.qdcount == 1 ? "no SOA found"
                                                                       : "bad response";
        syslog(LOG_WARNING, "[%s] %s for %s, SOA query got rcode %d, aa %d, ancount %d, aucount %d", from, why,
               zone_text(zp), int(h.rcode), int(h.aa), int(h.ancount), int(h.nscount));
        return -1;
    } else if (len < DNS_HEADER_SIZE + DNS_QUESTION_FIXED) {
        reason = "too short";
    }

    bool found = false;
    msg_cursor c(m, DNS_HEADER_SIZE);
    char name[DNS_NAME_TEXT_MAX];
    if (reason == nullptr) {
        if (c.name(name, sizeof name) < 0) {
            reason = "qname error";
        } else {
            const int qtype = c.u16();
            const int qclass = c.u16();
            if (c.err()) {
                reason = "too short";
            } else if (!name_equal(name, zp.z_origin) || qtype != T_SOA || qclass != zp.z_class) {
                syslog(LOG_WARNING, "wrong query in resp from [%s], zone %s: [%s %s %s]\n", from, zone_text(zp), name,
                       class_name(qclass), type_name(qtype));
                return -1;
            }
        }
    }
    for (int i = 0; reason == nullptr && i < h.ancount; i++) {
        if (c.name(name, sizeof name) < 0) {
            reason = "aname error";
            break;
        }
        const msg_cursor fixed = c;
        rr_head rr;
        if (!c.rr_fixed(&rr)) {
            reason = "zinfo too short";
            break;
        }
        const int type = rr.type;
        const int cls = rr.cls;
        if (type != T_SOA || cls != zp.z_class) {
            ddt_printf(1, "skipping %s %s RR in response\n", class_name(cls), type_name(type));
            if (!c.skip(rr.rdlen))
                reason = "zinfo too short";
            continue;
        }
        if (!name_equal(name, zp.z_origin)) {
            syslog(LOG_WARNING, "wrong answer in resp from [%s], zone %s: [%s %s %s]\n", from, zone_text(zp), name,
                   class_name(cls), type_name(type));
            return -1;
        }
        reason = soa_zinfo(&xs.zone_start, zp.z_class, fixed);
        if (reason == nullptr) {
            found = true;
            c.skip(rr.rdlen);
        }
    }
    // An answer without the zone's SOA carries no serial to compare.
    if (reason == nullptr && !found)
        reason = "no SOA found";
    if (reason != nullptr) {
        syslog(LOG_WARNING, "malformed SOA from [%s], zone %s: %s", from, zone_text(zp), reason);
        return -1;
    }
    *serial = xs.zone_start.z_serial;
    return 0;
}

int getzone(xfer_state& xs)
{
    xfer_zone& zp = xs.zone;
    ddt_printf(1, "getzone() %s ", zone_text(zp));
    ddt_printf(1, "%s", zp.z_type == Z_SECONDARY ? "secondary\n" : zp.z_type == Z_STUB ? "stub\n"
                                                                                       : "unknown type\n");
    xfer_reset(xs);
    if (zp.z_addrcnt == 0)
        return XFER_TIMEOUT;

    rx_buffer buf;
    bool any_error = false;
    for (int i = 0; i < zp.z_addrcnt; i++) {
        int code = XFER_FAIL;
        const outcome o = ask_master(xs, i, buf, &code);
        if (o == outcome::done)
            return code;
        if (o == outcome::retry_axfr) {
            // The same master again, by AXFR from here on.
            xs.ixfr = false;
            i--;
            continue;
        }
        if (o == outcome::next_error) {
            ddt_printf(2, "error receiving zone transfer\n");
            any_error = true;
        }
    }
    return any_error ? XFER_FAIL : XFER_TIMEOUT;
}
