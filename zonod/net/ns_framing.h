// Framing of DNS messages on a TCP connection: the 2-byte big-endian length
// prefix, then the message, read in whatever pieces the peer sends.  The
// state lives in the connection record (size, bufsize, buf, bufp, lenbuf);
// bytes come from a reader callback, so the same code serves the main loop
// (recv on the socket) and tests and the fuzzer (bytes from memory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ns_stream.h"

// Results of the reader callback besides a byte count (> 0) and end of
// stream (0).
inline constexpr long FRAME_RD_WOULDBLOCK = -1;
inline constexpr long FRAME_RD_ERROR = -2;

// Reads up to len bytes into dst.
using frame_reader = long (*)(void* ctx, uint8_t* dst, size_t len);

// Results of frame_read.
enum class frame_result {
    FRAME_WAIT = 0,     // no more bytes for now; call again when readable
    FRAME_MESSAGE = 1,  // a whole message: *nbytes bytes at sp->buf
    FRAME_BAD = 2,      // shorter than a header, or no buffer could be had:
                        // answer with frame_error_header when *nbytes > 2,
                        // then close the connection
    FRAME_CLOSE = 3,    // end of stream or receive error: close
};
using enum frame_result;

// Sets a fresh connection's framing state: no buffer, reading the prefix.
void frame_init(stream_conn* sp);

// Reads what the reader has for the connection and advances the state.
// *nbytes receives the bytes of the message so far (for FRAME_MESSAGE and
// FRAME_BAD).  After FRAME_MESSAGE the message stays in sp->buf until
// frame_next.
frame_result frame_read(stream_conn* sp, frame_reader rd, void* ctx, int* nbytes);

// Prepares for the next message's length prefix (the buffer is kept).
void frame_next(stream_conn* sp);

// Releases the connection's message buffer.
void frame_free(stream_conn* sp);

// The error answer to a request of which n bytes (n > 2) were received:
// its header (bytes beyond n zero) with QR set, RA set unless recursion_off
// (cleared then), response code SERVFAIL, all four counts 0, the id and
// the other bits kept.  Writes 12 bytes to out.
void frame_error_header(const uint8_t* req, int n, bool recursion_off, uint8_t* out);

// The allocator the framing uses for message buffers (realloc by default);
// tests replace it to exercise the no-buffer path.
extern void* (*frame_realloc)(void* old, size_t size);
