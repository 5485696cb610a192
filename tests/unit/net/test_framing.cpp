// The TCP framing state machine, fed from memory in pieces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ns_framing.h"

namespace {

using bytes = std::vector<uint8_t>;

// Hands out the stream in the given piece sizes (0 = one "would block"),
// then end of stream (or "would block" forever when hold_open).
struct script {
    bytes data;
    std::vector<int> pieces;
    bool hold_open = false;
    // Bytes handed out so far. Tests compare it with the message sizes to see how far the framing
    // code has read.
    size_t pos = 0;
    // Grows on each call that consults pieces, pauses included, and is reduced modulo the list
    // size, so a short list repeats until the data runs out.
    size_t step = 0;
    int calls = 0;
};

// Plays the part of a non-blocking socket read: returns the number of bytes copied, 0 for end of
// stream, or FRAME_RD_WOULDBLOCK.
long script_reader(void* ctx, uint8_t* dst, size_t len)
{
    auto* s = static_cast<script*>(ctx);
    s->calls++;
    int want = s->pieces.empty() ? 65536 : s->pieces[s->step++ % s->pieces.size()];
    // Checked before the end of the data, so a pause can also fall between the last byte and the
    // close.
    if (want == 0)
        return FRAME_RD_WOULDBLOCK;
    if (s->pos >= s->data.size())
        return s->hold_open ? FRAME_RD_WOULDBLOCK : 0;
    // The smallest limit wins. With a piece of 30, len 2 and 27 bytes left, 2 bytes are copied and
    // the unused part of the piece is dropped; the next call uses the next size.
    size_t n = std::min({size_t(want), len, s->data.size() - s->pos});
    std::memcpy(dst, s->data.data() + s->pos, n);
    s->pos += n;
    return long(n);
}

// Puts the two-byte length, high byte first, in front of the message. A 9025-byte message gets
// 0x23 0x41; lengths must fit in 16 bits.
bytes framed(const bytes& msg)
{
    bytes out{uint8_t(msg.size() >> 8), uint8_t(msg.size())};
    out.insert(out.end(), msg.begin(), msg.end());
    return out;
}

// Builds a 12-byte header with one question and 13 question bytes (name 9, type 2, class 2), 25 in
// all. The extra bytes are filler after the question, so extra = 40 gives 65.
bytes query(uint16_t id, size_t extra = 0)
{
    bytes q{uint8_t(id >> 8), uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,
            7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0, 1};
    q.resize(q.size() + extra, 0xAB);
    return q;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What a connection produced: "M<len>" per message (checked against
// expect_msgs), "B<n>" for a bad message, "C" for close, "W" when it
// waits with nothing more to come.
struct outcome {
    std::string events;
    std::vector<bytes> msgs;
    bytes bad;  // bytes of the bad message
};

outcome run(script& s, int max_waits = 64)
{
    outcome o;
    auto* sp = static_cast<stream_conn*>(std::calloc(1, sizeof(stream_conn)));
    frame_init(sp);
    int waits = 0;
    for (;;) {
        int n = -1;
        frame_result r = frame_read(sp, script_reader, &s, &n);
        if (r == FRAME_WAIT) {
            if (++waits > max_waits) {
                o.events += "W";
                break;
            }
            continue;
        }
        if (r == FRAME_MESSAGE) {
            o.events += "M" + std::to_string(n) + " ";
            o.msgs.emplace_back(sp->buf, sp->buf + n);
            frame_next(sp);
            continue;
        }
        if (r == FRAME_BAD) {
            o.events += "B" + std::to_string(n);
            o.bad.assign(sp->buf, sp->buf + n);
        } else {
            o.events += "C";
        }
        break;
    }
    frame_free(sp);
    std::free(sp);
    return o;
}

struct framing_case {
    const char* name;
    bytes stream;
    std::vector<int> pieces;
    const char* events;
};

TEST(SrvFraming, StreamsSplitAnyWay)
{
    const bytes q1 = query(0x1111), q2 = query(0x2222, 40);
    // Twelve bytes, the DNS header size, is the dividing line: a message of 11 is bad, one of 12
    // is delivered. An early close follows it too: 5 of 40 announced bytes give B5, but 25 of 64
    // give a plain close. The paused one-byte case blocks 27 times for its 27 bytes, within the
    // default 64 waits.
    const std::vector<framing_case> cases = {
        {"whole message then close", framed(q1), {}, "M25 C"},
        {"one byte at a time with pauses", framed(q1), {1, 0, 1, 0, 0, 1}, "M25 C"},
        {"two pipelined messages", cat({framed(q1), framed(q2)}), {}, "M25 M65 C"},
        {"pipelined, odd pieces", cat({framed(q1), framed(q2)}), {3, 0, 7, 1, 30}, "M25 M65 C"},
        {"five-byte message", framed({1, 2, 3, 4, 5}), {}, "B5"},
        {"three-byte message", framed({9, 8, 7}), {1}, "B3"},
        {"two-byte message", framed({9, 8}), {}, "B2"},
        {"zero length", framed({}), {}, "B0"},
        {"eleven bytes", framed(bytes(11, 0x55)), {4}, "B11"},
        {"twelve bytes is a message", framed(bytes(12, 0x55)), {}, "M12 C"},
        {"close inside the prefix", {0x00}, {}, "C"},
        {"close before anything", {}, {}, "C"},
        {"close after the header of a longer message", cat({{0x00, 0x40}, q1}), {}, "C"},
        {"close after 5 of 40 announced bytes", cat({{0x00, 0x28}, {1, 2, 3, 4, 5}}), {2}, "B5"},
    };
    for (const framing_case& c : cases) {
        script s{c.stream, c.pieces};
        outcome o = run(s);
        EXPECT_EQ(o.events, c.events) << c.name;
    }
}

TEST(SrvFraming, MessagesKeepTheirBytesAndTheNextIsNotRead)
{
    const bytes q1 = query(0x0102), q2 = query(0x0304, 3);
    // With no piece sizes the reader would give out both messages at once, so only the length that
    // frame_read asks for can stop it at the boundary.
    script s{cat({framed(q1), framed(q2)}), {}};
    auto* sp = static_cast<stream_conn*>(std::calloc(1, sizeof(stream_conn)));
    frame_init(sp);
    int n = 0;
    ASSERT_EQ(frame_read(sp, script_reader, &s, &n), FRAME_MESSAGE);
    EXPECT_EQ(bytes(sp->buf, sp->buf + n), q1);
    // Nothing of the second message was taken while the first is answered.
    EXPECT_EQ(s.pos, 2 + q1.size());
    frame_next(sp);
    ASSERT_EQ(frame_read(sp, script_reader, &s, &n), FRAME_MESSAGE);
    EXPECT_EQ(bytes(sp->buf, sp->buf + n), q2);
    EXPECT_EQ(sp->bufsize, NS_TCP_BUFSIZE);
    frame_free(sp);
    std::free(sp);
}

TEST(SrvFraming, LongMessageGrowsTheBuffer)
{
    bytes big = query(0x7777, 9000);
    script s{cat({framed(big), framed(query(1))}), {1000, 0, 4096}};
    auto* sp = static_cast<stream_conn*>(std::calloc(1, sizeof(stream_conn)));
    frame_init(sp);
    int n = 0;
    frame_result r;
    while ((r = frame_read(sp, script_reader, &s, &n)) == FRAME_WAIT) {
    }
    ASSERT_EQ(r, FRAME_MESSAGE);
    EXPECT_EQ(sp->bufsize, int(big.size()));
    EXPECT_EQ(bytes(sp->buf, sp->buf + n), big);
    frame_next(sp);
    while ((r = frame_read(sp, script_reader, &s, &n)) == FRAME_WAIT) {
    }
    EXPECT_EQ(r, FRAME_MESSAGE);
    EXPECT_EQ(n, 25);
    EXPECT_EQ(sp->bufsize, int(big.size()));  // kept, not shrunk
    frame_free(sp);
    std::free(sp);
}

int fail_first = 0, fail_grow = 0;
// A null old pointer marks the first allocation and any other a growth, so each flag fails one
// kind alone. The flags are globals because the hook has no context argument.
void* failing_realloc(void* old, size_t size)
{
    if ((old == nullptr && fail_first) || (old != nullptr && fail_grow))
        return nullptr;
    return std::realloc(old, size);
}

TEST(SrvFraming, NoBufferGivesTheErrorAnswerPath)
{
    struct row {
        const char* name;
        int first, grow;
        bytes msg;
        int expect_n;
    } rows[] = {
        {"first buffer refused", 1, 0, query(0x4242), 25},
        {"growth refused", 0, 1, query(0x4343, 9000), NS_TCP_SCRATCH},
    };
    for (const row& r : rows) {
        fail_first = r.first;
        fail_grow = r.grow;
        frame_realloc = failing_realloc;
        // The stream is held open, so a bad result must come from the refused memory and not from
        // a close.
        script s{framed(r.msg), {}, true};
        outcome o = run(s);
        // Restored before the checks, because a failed ASSERT_GE leaves the test at once and later
        // tests would keep the failing hook.
        frame_realloc = std::realloc;
        EXPECT_EQ(o.events, "B" + std::to_string(r.expect_n)) << r.name;
        ASSERT_GE(o.bad.size(), 2u) << r.name;
        // The first two bytes are the query id, which an error answer has to repeat.
        EXPECT_EQ(o.bad[0], r.msg[0]) << r.name;
        EXPECT_EQ(o.bad[1], r.msg[1]) << r.name;
    }
}

TEST(SrvFraming, SilentPeerOnlyWaits)
{
    script s{{0x00, 0x20, 1, 2, 3}, {}, true};
    // 32 bytes are announced and 3 arrive. The sixth wait passes the limit of 5 and ends the run
    // with no message, error or close.
    outcome o = run(s, 5);
    EXPECT_EQ(o.events, "W");
}

TEST(SrvFraming, ErrorHeader)
{
    // id 0xBEEF, opcode QUERY, RD set; RA clear; rcode 0; counts 1/2/3/4.
    const uint8_t req[12] = {0xBE, 0xEF, 0x01, 0x10, 0, 1, 0, 2, 0, 3, 0, 4};
    uint8_t out[12];
    frame_error_header(req, 12, false, out);
    const uint8_t want[12] = {0xBE, 0xEF, 0x81, 0x92, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(out, want, 12));
    frame_error_header(req, 12, true, out);
    EXPECT_EQ(out[3], 0x12);                             // RA clear with recursion off, CD kept
    const uint8_t ra_set[4] = {0x00, 0x07, 0x28, 0x85};  // opcode 5, RA and rcode set
    frame_error_header(ra_set, 4, true, out);
    EXPECT_EQ(out[2], 0xA8);
    EXPECT_EQ(out[3], 0x02);
    const uint8_t ad_cd[4] = {0x00, 0x08, 0x01, 0x30};  // AD and CD sent
    frame_error_header(ad_cd, 4, false, out);
    EXPECT_EQ(out[3], 0x92);  // AD dropped, CD kept
    const uint8_t three[3] = {0x12, 0x34, 0x00};
    frame_error_header(three, 3, false, out);
    const uint8_t want3[12] = {0x12, 0x34, 0x80, 0x82, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(out, want3, 12));
}

}  // namespace
