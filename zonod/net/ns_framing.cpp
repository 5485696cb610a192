// The TCP message framing state machine of a connection.
#include "ns_framing.h"

#include <cstdlib>
#include <cstring>

#include "resolver/wire.h"

void* (*frame_realloc)(void* old, size_t size) = std::realloc;

namespace {

// Gets the message buffer for an announced length of sp->size bytes: the
// first 8192-byte buffer, or a larger one when a longer message is
// announced.  When none can be had, the 1024-byte scratch area with bufsize
// 0 takes the start of the message (enough for the error answer).
void frame_buffer(stream_conn* sp)
{
    if (sp->bufsize == 0) {
        void* p = frame_realloc(nullptr, NS_TCP_BUFSIZE);
        if (p != nullptr) {
            sp->buf = static_cast<uint8_t*>(p);
            sp->bufsize = NS_TCP_BUFSIZE;
        }
    }
    if (sp->bufsize != 0 && sp->size > sp->bufsize) {
        void* p = frame_realloc(sp->buf, static_cast<size_t>(sp->size));
        if (p != nullptr) {
            sp->buf = static_cast<uint8_t*>(p);
            sp->bufsize = sp->size;
        } else {
            frame_free(sp);
        }
    }
    if (sp->bufsize == 0) {
        sp->buf = sp->scratch;
        sp->s_room = NS_TCP_SCRATCH;
    } else {
        sp->s_room = sp->bufsize;
    }
    sp->bufp = sp->buf;
}

}  // namespace

void frame_init(stream_conn* sp)
{
    sp->size = -1;
    sp->bufsize = 0;
    sp->buf = nullptr;
    sp->bufp = sp->lenbuf;
    sp->s_room = 0;
}

frame_result frame_read(stream_conn* sp, frame_reader rd, void* ctx, int* nbytes)
{
    long r = 1;  // result of the last receive
    *nbytes = 0;
    while (sp->size == -1) {
        size_t have = static_cast<size_t>(sp->bufp - sp->lenbuf);
        r = rd(ctx, sp->bufp, sizeof sp->lenbuf - have);
        if (r == FRAME_RD_WOULDBLOCK)
            return FRAME_WAIT;
        if (r <= 0)
            return FRAME_CLOSE;
        sp->bufp += r;
        if (sp->bufp == sp->lenbuf + sizeof sp->lenbuf) {
            sp->size = get_u16(sp->lenbuf);
            frame_buffer(sp);
        }
    }
    while (sp->size > 0 && sp->s_room > 0) {
        size_t want = static_cast<size_t>(sp->size < sp->s_room ? sp->size : sp->s_room);
        r = rd(ctx, sp->bufp, want);
        if (r <= 0)
            break;
        if (static_cast<size_t>(r) > want)  // a reader that overran its span
            return FRAME_CLOSE;
        sp->bufp += r;
        sp->size -= static_cast<int>(r);
        sp->s_room -= static_cast<int>(r);
    }
    int n = static_cast<int>(sp->bufp - sp->buf);
    *nbytes = n;
    if (sp->size > 0 && r == FRAME_RD_WOULDBLOCK)
        return FRAME_WAIT;
    if (sp->bufsize == 0 || n < DNS_HEADER_SIZE)
        return FRAME_BAD;
    if (r <= 0)
        return FRAME_CLOSE;
    if (sp->size != 0)
        return FRAME_WAIT;
    return FRAME_MESSAGE;
}

void frame_next(stream_conn* sp)
{
    sp->size = -1;
    sp->bufp = sp->lenbuf;
}

void frame_free(stream_conn* sp)
{
    if (sp->bufsize != 0)
        std::free(sp->buf);
    sp->buf = nullptr;
    sp->bufsize = 0;
}

void frame_error_header(const uint8_t* req, int n, bool recursion_off, uint8_t* out)
{
    std::memset(out, 0, DNS_HEADER_SIZE);
    std::memcpy(out, req, static_cast<size_t>(n < 4 ? n : 4));  // id and flags; counts stay 0
    hdr_set_qr(out);
    hdr_set_ad(out, false);  // never AD: nothing was validated
    hdr_set_ra(out, !recursion_off);
    hdr_set_rcode(out, R_SERVFAIL);
}
