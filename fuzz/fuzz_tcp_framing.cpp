// Drives the TCP framing of a connection with a byte stream split at
// points chosen by the input, with "would block" pauses and failing buffer
// allocations, and checks every result against a plain model of the
// length-prefixed stream.
//
// Input: byte 0 selects failing allocations (bit 0: the first buffer,
// bit 1: growth); bytes 1-8 are piece sizes used in turn (0 = one "would
// block" answer); the rest is the stream the peer sends, then end of stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ns_framing.h"

namespace {

struct feed {
    const uint8_t* data;
    size_t size;
    size_t pos;
    const uint8_t* pieces;
    size_t piece;
    bool blocked;  // the last answer was "would block"
};

long feed_reader(void* ctx, uint8_t* dst, size_t len)
{
    auto* f = static_cast<feed*>(ctx);
    uint8_t want = f->pieces[f->piece % 8];
    f->piece++;
    if (want == 0 && !f->blocked) {
        f->blocked = true;
        return FRAME_RD_WOULDBLOCK;
    }
    f->blocked = false;
    if (f->pos >= f->size)
        return 0;
    size_t n = want == 0 ? 1 : want;
    if (n > len)
        n = len;
    if (n > f->size - f->pos)
        n = f->size - f->pos;
    std::memcpy(dst, f->data + f->pos, n);
    f->pos += n;
    return static_cast<long>(n);
}

int fail_mode = 0;

void* test_realloc(void* old, size_t size)
{
    if (old == nullptr && (fail_mode & 1) != 0)
        return nullptr;
    if (old != nullptr && (fail_mode & 2) != 0)
        return nullptr;
    return std::realloc(old, size);
}

[[noreturn]] void mismatch()
{
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    fail_mode = data[0] & 3;
    frame_realloc = test_realloc;
    feed f{data + 9, size - 9, 0, data + 1, 0, false};
    const uint8_t* s = f.data;
    const size_t len = f.size;

    auto* sp = static_cast<stream_conn*>(std::calloc(1, sizeof(stream_conn)));
    frame_init(sp);
    size_t at = 0;  // model: where the next message's prefix starts
    for (int guard = 0; guard < 1000000; guard++) {
        int n = -1;
        frame_result r = frame_read(sp, feed_reader, &f, &n);
        if (r == FRAME_WAIT)
            continue;
        // What the model expects from here.
        size_t left = len - at;
        if (left < 2) {
            if (r != FRAME_CLOSE)
                mismatch();
            break;
        }
        size_t mlen = (size_t(s[at]) << 8) | s[at + 1];
        size_t body = left - 2 < mlen ? left - 2 : mlen;  // bytes of it that came
        bool no_buffer = (fail_mode & 1) != 0 || ((fail_mode & 2) != 0 && mlen > NS_TCP_BUFSIZE);
        if (no_buffer) {
            size_t got = body < size_t(NS_TCP_SCRATCH) ? body : size_t(NS_TCP_SCRATCH);
            if (r != FRAME_BAD || size_t(n) != got || sp->bufsize != 0)
                mismatch();
            if (std::memcmp(sp->buf, s + at + 2, got) != 0)
                mismatch();
            break;
        }
        if (body < 12) {
            if (r != FRAME_BAD || size_t(n) != body)
                mismatch();
            if (body > 0 && std::memcmp(sp->buf, s + at + 2, body) != 0)
                mismatch();
            uint8_t hdr[12];
            if (n > 2) {
                frame_error_header(sp->buf, n, false, hdr);
                if ((hdr[2] & 0x80) == 0 || (hdr[3] & 0x0F) != 2 || hdr[0] != s[at + 2] || hdr[1] != s[at + 3])
                    mismatch();
                for (int i = 4; i < 12; i++)
                    if (hdr[i] != 0)
                        mismatch();
            }
            break;
        }
        if (body < mlen) {
            if (r != FRAME_CLOSE)
                mismatch();
            break;
        }
        if (r != FRAME_MESSAGE || size_t(n) != mlen || sp->bufsize < int(mlen))
            mismatch();
        if (std::memcmp(sp->buf, s + at + 2, mlen) != 0)
            mismatch();
        at += 2 + mlen;
        frame_next(sp);
    }
    frame_free(sp);
    std::free(sp);
    frame_realloc = std::realloc;
    return 0;
}
