// Signed requests (TSIG, RFC 8945) on the answer path: the request's record
// checked and taken off before anything else reads the request, the error
// answers of a failed check, the zones that require a key for their
// transfers and NOTIFY, and the signature of the answer.
#include <cstring>
#include <ctime>
#include <strings.h>

#include "answer.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "db_lock.h"
#include "settings.h"
#include "sockets.h"

namespace {

// What a request asks, for the log: "NOTIFY" or its type, and its name.
struct request_text {
    char what[16];
    char name[LOG_NAME_MAX];
};

void describe(const req_context& rc, request_text* out)
{
    std::snprintf(out->what, sizeof out->what, "%s", "query");
    std::snprintf(out->name, sizeof out->name, "%s", "?");
    if (hdr_count(rc.msg, QDSECT) != 1)
        return;
    msg_cursor cur(std::span<const uint8_t>(rc.msg, size_t(rc.msglen)), DNS_HEADER_SIZE);
    char name[DNS_NAME_TEXT_MAX];
    if (cur.name(name, sizeof name) < 0)
        return;
    const int type = cur.u16();
    if (cur.err())
        return;
    log_name(name, out->name, sizeof out->name);
    std::snprintf(out->what, sizeof out->what, "%s",
                  hdr_opcode(rc.msg) == OP_NOTIFY ? "NOTIFY" : type_name(type));
}

// Bytes an error answer may take: a UDP client is sent no more than 512
// (its OPT record is not read before the TSIG is checked).
int answer_cap(const req_context& rc)
{
    return rc.qsp == nullptr && rc.bufsize > DNS_PACKET_MAX ? DNS_PACKET_MAX : rc.bufsize;
}

// Turns the request into the start of an error answer: the header with QR
// and rcode, and the question when it has one with an uncompressed name.
// The length kept.
int answer_start(req_context& rc, int rcode)
{
    uint8_t* msg = rc.msg;
    int keep = DNS_HEADER_SIZE;
    if (hdr_count(msg, QDSECT) == 1) {
        msg_cursor c({msg, size_t(rc.msglen)}, DNS_HEADER_SIZE);
        c.flat_name();
        if (c.skip(DNS_QUESTION_FIXED) && !c.err())
            keep = int(c.pos());
    }
    hdr_zero_counts(msg);
    if (keep > DNS_HEADER_SIZE)
        hdr_set_count(msg, QDSECT, 1);
    hdr_set_qr(msg);
    hdr_set_aa(msg, false);
    hdr_set_tc(msg, false);
    hdr_set_ra(msg, false);
    hdr_set_ad(msg, false);
    hdr_set_rcode(msg, rcode);
    return keep;
}

// NOTAUTH with the unsigned record of a key or MAC failure.
void error_answer(req_context& rc, uint16_t error)
{
    const int cap = answer_cap(rc);
    int len = answer_start(rc, R_NOTAUTH);
    size_t out = 0;
    if (tsig_put_error(rc.msg, size_t(len), size_t(cap), rc.tsig_req, error, &out) != 0) {
        // No room beside the question: the header alone.
        hdr_set_count(rc.msg, QDSECT, 0);
        if (tsig_put_error(rc.msg, DNS_HEADER_SIZE, size_t(cap), rc.tsig_req, error, &out) != 0)
            out = DNS_HEADER_SIZE;
    }
    rc.msglen = int(out);
}

// NOTAUTH with the signed BADTIME record (our time in its other data).
void badtime_answer(req_context& rc, const tsig_key& key, tsig_chain& chain, uint64_t now)
{
    const int cap = answer_cap(rc);
    int len = answer_start(rc, R_NOTAUTH);
    size_t out = 0;
    const uint64_t t = rc.tsig_req.time_signed;
    if (tsig_sign_badtime(rc.msg, size_t(len), size_t(cap), key, chain, t, now, &out) != 0) {
        hdr_set_count(rc.msg, QDSECT, 0);
        if (tsig_sign_badtime(rc.msg, DNS_HEADER_SIZE, size_t(cap), key, chain, t, now, &out) != 0)
            out = DNS_HEADER_SIZE;
    }
    rc.msglen = int(out);
}

// The key of the request's TSIG among the server's: the same name and
// algorithm.  -1 when there is none.
int find_key(const tsig_head& h)
{
    const tsig_alg alg = tsig_alg_from_text(h.alg);
    size_t n = strnlen(h.key, sizeof h.key);
    while (n > 0 && h.key[n - 1] == '.')
        n--;
    for (int i = 0; i < tsig_key_count; i++)
        if (tsig_keys[i].alg == alg && strlen(tsig_keys[i].name) == n &&
            strncasecmp(tsig_keys[i].name, h.key, n) == 0)
            return i;
    return -1;
}

}  // namespace

tsig_take tsig_take_request(req_context& rc)
{
    rc.tsig_key = -1;
    rc.tsig_error = 0;
    rc.tsig_room = 0;
    tsig_head h;
    const int found = tsig_head_read(rc.msg, size_t(rc.msglen), &h);
    if (found == 1)
        return tsig_take::none;
    // Signed requests are rare: the main thread checks them all.
    if (db_reader_bail())
        return tsig_take::bail;
    request_text rt;
    describe(rc, &rt);
    char kb[LOG_NAME_MAX];
    if (found != 0) {
        syslog_remote(LOG_NOTICE, "%s for \"%s\" from %s refused: malformed TSIG", rt.what, rt.name,
                      sin_ntoa(&rc.from));
        rc.msglen = answer_start(rc, R_FORMERR);
        return tsig_take::answered;
    }
    rc.tsig_req = h;
    log_name(h.key, kb, sizeof kb);
    const int k = find_key(h);
    if (k < 0) {
        syslog_remote(LOG_WARNING, "%s for \"%s\" from %s refused: TSIG key %s unknown (BADKEY)",
                      rt.what, rt.name, sin_ntoa(&rc.from), kb);
        error_answer(rc, TSIG_BADKEY);
        return tsig_take::answered;
    }
    const uint64_t now = uint64_t(std::time(nullptr));
    tsig_chain chain;
    size_t len = size_t(rc.msglen);
    uint16_t peer_error = 0;
    const int r = tsig_verify(rc.msg, &len, tsig_keys[k], chain, now, true, &peer_error);
    switch (r) {
    case 0:
        rc.msglen = int(len);
        rc.tsig_key = k;
        rc.tsig_macs = chain;
        rc.tsig_room = int(tsig_room(tsig_keys[k]));
        return tsig_take::verified;
    case TSIG_E_BADSIG:
        syslog_remote(LOG_WARNING, "%s for \"%s\" from %s refused: TSIG key %s, bad MAC (BADSIG)",
                      rt.what, rt.name, sin_ntoa(&rc.from), kb);
        error_answer(rc, TSIG_BADSIG);
        return tsig_take::answered;
    case TSIG_E_BADTIME: {
        const long long off = (long long)h.time_signed - (long long)now;
        syslog_remote(LOG_WARNING,
                      "%s for \"%s\" from %s refused: TSIG key %s, signed %+lld s from our time "
                      "(BADTIME)",
                      rt.what, rt.name, sin_ntoa(&rc.from), kb, off);
        badtime_answer(rc, tsig_keys[k], chain, now);
        return tsig_take::answered;
    }
    default:
        // A request that reports an error of its own, or a record that
        // does not parse as the key's.
        syslog_remote(LOG_NOTICE, "%s for \"%s\" from %s refused: malformed TSIG", rt.what, rt.name,
                      sin_ntoa(&rc.from));
        rc.msglen = answer_start(rc, R_FORMERR);
        return tsig_take::answered;
    }
}

bool tsig_zone_allows(req_context& rc, const char* what, const char* origin)
{
    const zone_keys* z = zone_required_keys(origin);
    if (z == nullptr)
        return true;
    for (int i = 0; i < z->count; i++)
        if (rc.tsig_key >= 0 && z->keys[i] == rc.tsig_key)
            return true;
    char nb[LOG_NAME_MAX];
    log_name(origin, nb, sizeof nb);
    if (rc.tsig_key < 0) {
        syslog_remote(LOG_WARNING, "%s for \"%s\" from %s refused: not signed", what, nb,
                      sin_ntoa(&rc.from));
        return false;
    }
    char kb[LOG_NAME_MAX];
    syslog_remote(LOG_WARNING,
                  "%s for \"%s\" from %s refused: signed with key %s, not a key of the zone", what,
                  nb, sin_ntoa(&rc.from), log_name(tsig_keys[rc.tsig_key].name, kb, sizeof kb));
    rc.tsig_error = TSIG_BADKEY;
    return false;
}

int tsig_finish_answer(req_context& rc, int len, int cap)
{
    if (rc.tsig_key < 0 || rc.tsig_key >= tsig_key_count)
        return len;
    size_t out = 0;
    int r;
    if (rc.tsig_error != 0)
        r = tsig_put_error(rc.msg, size_t(len), size_t(cap), rc.tsig_req, uint16_t(rc.tsig_error),
                           &out);
    else
        r = tsig_sign(rc.msg, size_t(len), size_t(cap), tsig_keys[rc.tsig_key], rc.tsig_macs,
                      uint64_t(std::time(nullptr)), &out);
    if (r != 0) {
        syslog_remote(LOG_WARNING, "TSIG of the answer to %s: %s", sin_ntoa(&rc.from),
                      tsig_strerror(r));
        return len;
    }
    return int(out);
}
