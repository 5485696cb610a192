// Forwarding and response processing end to end inside the process: a
// client's query forwarded to cached servers (the send hook keeps what
// goes upstream), answers fed to ns_resp as if they came from those
// servers, replies received by a client socket on 127.0.0.1.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "findns.h"
#include "forward.h"
#include "handoff.h"
#include "nameser.h"
#include "ns_stream.h"
#include "priming.h"
#include "qsock.h"
#include "qmin.h"
#include "qtable.h"
#include "response.h"
#include "resolve_support.h"
#include "settings.h"

namespace {

// A client on 127.0.0.1 (or ::1) and the server socket its query came in on.
struct udp_client {
    int cli = -1, srv = -1;
    net_sockaddr addr{};
    explicit udp_client(const char* loopback = "127.0.0.1")
    {
        net_endpoint ep;
        EXPECT_EQ(na_parse(loopback, &ep.addr), 0);
        const net_sockaddr a = na_sockaddr(ep);
        cli = socket(a.sa.sa_family, SOCK_DGRAM, 0);
        srv = socket(a.sa.sa_family, SOCK_DGRAM, 0);
        EXPECT_EQ(bind(cli, &a.sa, na_sockaddr_len(a)), 0);
        EXPECT_EQ(bind(srv, &a.sa, na_sockaddr_len(a)), 0);
        socklen_t l = sizeof addr;
        getsockname(cli, &addr.sa, &l);
    }
    ~udp_client()
    {
        close(cli);
        close(srv);
    }
    // The next reply, or an empty vector after wait_ms.
    std::vector<uint8_t> reply(int wait_ms = 1000)
    {
        timeval tv{wait_ms / 1000, suseconds_t(wait_ms % 1000) * 1000};
        setsockopt(cli, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t buf[4096];
        ssize_t n = recv(cli, buf, sizeof buf, 0);
        return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
    }
};

// The A records of the answer section of a message.
std::vector<std::string> answer_addrs(const std::vector<uint8_t>& m)
{
    std::vector<std::string> v;
    msg_cursor c(std::span<const uint8_t>(m.data(), m.size()), DNS_HEADER_SIZE);
    // The questions must be stepped over first, each a name plus 4 bytes of type and class, for
    // the cursor to stand on the first answer.
    for (int i = 0; i < get_u16(m.data() + 4); i++) {
        c.skip_name();
        c.skip(4);
    }
    for (int i = 0; i < get_u16(m.data() + 6) && !c.err(); i++) {
        c.skip_name();
        int type = c.u16();
        c.u16();
        c.u32();
        int len = c.u16();
        // The RDATA is taken for every type, not just A, because this is what moves the cursor on
        // to the next record.
        std::span<const uint8_t> rd = c.bytes(size_t(len));
        if (type == T_A && len == 4) {
            char t[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, rd.data(), t, sizeof t);
            v.push_back(t);
        }
    }
    return v;
}

class Flow : public ResolveTest {
protected:
    udp_client client;
    pending_query* qp = nullptr;

    void SetUp() override
    {
        // Must run first: it creates the tables that the cache calls fill.
        ResolveTest::SetUp();
        cache("z.test", T_NS, names_form({"ns1.z.test"}));
        cache("z.test", T_NS, names_form({"ns2.z.test"}));
        cache("ns1.z.test", T_A, a_data("192.0.2.1"));
        cache("ns2.z.test", T_A, a_data("192.0.2.2"));
    }

    std::vector<uint8_t> client_query(const char* name, int type = T_A, uint16_t id = 0x4242)
    {
        // The id 0x4242 is what the client must see again in its reply, whatever id was used
        // upstream.
        return msg_builder(id, F_RD).question(name, type).bytes();
    }

    // Forwards the client's query for name to the servers of zone.
    forw_result forward(const char* name, const char* zone = "z.test", int type = T_A,
                        uint16_t id = 0x4242)
    {
        std::vector<uint8_t> q = client_query(name, type, id);
        std::vector<datum*> nsp = ns_list(zone);
        hash_table* htp = main_table;
        const char* fname = nullptr;
        namebuf* np = nlookup(zone, &htp, &fname, 0);
        forw_result r = ns_forw(nsp.data(), q.data(), int(q.size()), &client.addr, nullptr, client.srv,
                                &qp, name, C_IN, type, np);
        free_nsp(nsp.data());
        return r;
    }

    // The answer of the server at `from` to the last message sent upstream.
    msg_builder answer_to_last(uint16_t flags, const char* name, int type = T_A)
    {
        EXPECT_FALSE(sent.empty());
        // The id is copied from the message just sent, because ns_resp finds the pending query by
        // it.
        return msg_builder(get_u16(sent.back().msg.data()), uint16_t(F_QR | flags))
            .question(name, type);
    }

    void respond(const msg_builder& b, const char* from, int slot = -1)
    {
        std::vector<uint8_t> m = b.bytes();
        net_sockaddr s = sockaddr_of(from, 53);
        ns_resp(m.data(), int(m.size()), &s, slot >= 0 ? slot : sent.back().slot);
    }

    // The question of the last message sent upstream: "name type".
    std::string last_asked() const
    {
        const std::vector<uint8_t>& m = sent.back().msg;
        char name[DNS_NAME_TEXT_MAX];
        int n = dn_expand(m.data(), m.data() + m.size(), m.data() + DNS_HEADER_SIZE, name,
                          sizeof name);
        if (n < 0 || m.size() < size_t(DNS_HEADER_SIZE) + size_t(n) + 2)
            return "?";
        return std::string(name) + " " + std::to_string(get_u16(m.data() + DNS_HEADER_SIZE + n));
    }

    std::string last_dest() const
    {
        char t[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &sent.back().to.sin.sin_addr, t, sizeof t);
        return t;
    }

    // Runs the retries due until time `until`.
    void run_retries(time_t until)
    {
        for (int guard = 0; guard < 100; guard++) {
            int64_t when;
            if (!retry_list_first_time(&when) || when > int64_t(until) * 1000)
                break;
            run_first_retry();
        }
    }
};

TEST_F(Flow, AnswerOfTheAskedServerIsCachedAndPassedOn)
{
    ASSERT_EQ(forward("www.z.test"), FORW_OK);
    ASSERT_EQ(sent.size(), 1u);
    std::string server = last_dest();
    // Upstream: a fresh id, RD clear.
    EXPECT_NE(get_u16(sent[0].msg.data()), 0x4242);
    EXPECT_EQ(sent[0].msg[2] & 0x01, 0);
    EXPECT_EQ(sent[0].to.sin.sin_port, htons(53));

    tt.tv_usec = 20000;  // 20 ms later
    respond(answer_to_last(F_AA, "WWW.Z.TEST").rr(ANSECT, "www.z.test", T_A, 300, a_data("192.0.2.80")),
            server.c_str());
    std::vector<uint8_t> r = client.reply();
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(get_u16(r.data()), 0x4242);
    EXPECT_EQ(r[2] & 0x81, 0x81);  // QR, RD
    EXPECT_EQ(r[3] & 0x80, 0x80);  // RA
    EXPECT_EQ(answer_addrs(r), std::vector<std::string>{"192.0.2.80"});
    EXPECT_EQ(query_count, 0);

    std::vector<datum*> a = records("www.z.test", T_A);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]->d_cred, DB_C_AUTH);
    EXPECT_EQ(a[0]->d_source, ip(server.c_str()));
    EXPECT_EQ(a[0]->d_ttl, uint32_t(tt.tv_sec) + 300);
    // The server's response time was measured.
    datum* ns_a = records(server == "192.0.2.1" ? "ns1.z.test" : "ns2.z.test", T_A)[0];
    EXPECT_GT(ns_a->d_resp_time, 0);
}

TEST_F(Flow, RepliesMadeInOnePassGoOutTogetherInOrder)
{
    ASSERT_EQ(forward("one.z.test", "z.test", T_A, 0x1111), FORW_OK);
    const std::string to1 = last_dest();
    const int slot1 = sent.back().slot;
    msg_builder a1 = answer_to_last(F_AA, "one.z.test").rr(ANSECT, "one.z.test", T_A, 300, a_data("192.0.2.91"));
    ASSERT_EQ(forward("two.z.test", "z.test", T_A, 0x2222), FORW_OK);
    msg_builder a2 = answer_to_last(F_AA, "two.z.test").rr(ANSECT, "two.z.test", T_A, 300, a_data("192.0.2.92"));
    reply_batch_begin();
    respond(a1, to1.c_str(), slot1);
    respond(a2, last_dest().c_str());
    EXPECT_TRUE(client.reply(50).empty());  // held until the pass ends
    reply_batch_end();
    std::vector<uint8_t> r1 = client.reply(), r2 = client.reply();
    ASSERT_GE(r1.size(), 12u);
    ASSERT_GE(r2.size(), 12u);
    EXPECT_EQ(get_u16(r1.data()), 0x1111);
    EXPECT_EQ(answer_addrs(r1), std::vector<std::string>{"192.0.2.91"});
    EXPECT_EQ(get_u16(r2.data()), 0x2222);
    EXPECT_EQ(answer_addrs(r2), std::vector<std::string>{"192.0.2.92"});
    // Outside a pass a reply goes at once.
    ASSERT_EQ(forward("three.z.test", "z.test", T_A, 0x3333), FORW_OK);
    respond(answer_to_last(F_AA, "three.z.test"), last_dest().c_str());
    std::vector<uint8_t> r3 = client.reply(200);
    ASSERT_GE(r3.size(), 12u);
    EXPECT_EQ(get_u16(r3.data()), 0x3333);
}

TEST_F(Flow, DuplicateClientQueryIsDropped)
{
    ASSERT_EQ(forward("www.z.test"), FORW_OK);
    // Same client address, same id and same question: the client is only repeating itself, and the
    // first query will answer it.
    EXPECT_EQ(forward("www.z.test"), FORW_DUP);
    EXPECT_EQ(sent.size(), 1u);
    // Another id is another query.
    EXPECT_EQ(forward("www.z.test", "z.test", T_A, 0x4343), FORW_OK);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Flow, AnswersFromElsewhereAreIgnored)
{
    ASSERT_EQ(forward("www.z.test"), FORW_OK);
    std::string server = last_dest();
    // This reply has the right id and question, so each of the first two attempts is wrong in just
    // one respect: the address, then the socket.
    msg_builder forged = answer_to_last(F_AA, "www.z.test")
                             .rr(ANSECT, "www.z.test", T_A, 300, a_data("6.6.6.6"));
    // An address that was not asked.
    respond(forged, "192.0.2.99");
    EXPECT_TRUE(log_has(LOG_INFO, "Response from unexpected source ([192.0.2.99].53)"));
    // The right address, but another upstream socket than the query's.
    respond(forged, server.c_str(), (sent.back().slot + 1) % QSOCK_MAX);
    // A wrong id.
    msg_builder wrong(uint16_t(get_u16(sent.back().msg.data()) + 1), F_QR | F_AA);
    wrong.question("www.z.test", T_A).rr(ANSECT, "www.z.test", T_A, 300, a_data("6.6.6.6"));
    respond(wrong, server.c_str());
    // The three forgeries so far must leave no trace: no reply, nothing cached, and the query
    // still waiting for its real answer.
    EXPECT_TRUE(client.reply(100).empty());
    EXPECT_EQ(query_count, 1);
    EXPECT_TRUE(records("www.z.test", T_A).empty());
    // Malformed: cut inside its answer record.
    msg_builder real = answer_to_last(F_AA, "www.z.test")
                           .rr(ANSECT, "www.z.test", T_A, 300, a_data("192.0.2.80"));
    msg_builder cut = real;
    // Dropping 3 bytes leaves one of the four address bytes, while RDLENGTH still says 4.
    cut.m.resize(cut.m.size() - 3);
    respond(cut, server.c_str());
    EXPECT_TRUE(log_has(LOG_INFO, "Malformed response from [" + server +
                                      "].53 (out of data in final pass)"));
    // A broken response from the right server does not end the query either, otherwise the real
    // answer at the end would find nothing to match.
    EXPECT_EQ(query_count, 1);
    // A question that is not the one asked.
    respond(answer_to_last(F_AA, "other.z.test"), server.c_str());
    EXPECT_TRUE(log_has(LOG_INFO, "(query section mismatch (other.z.test IN A))"));
    // Then the real answer is taken.
    respond(real, server.c_str());
    EXPECT_EQ(answer_addrs(client.reply()), std::vector<std::string>{"192.0.2.80"});
}

TEST_F(Flow, ServfailMovesToTheNextServerAtOnce)
{
    ASSERT_EQ(forward("www.z.test"), FORW_OK);
    std::string first = last_dest();
    respond(answer_to_last(0x0002, "www.z.test"), first.c_str());  // SERVFAIL
    // The clock has not moved since the first send, so the second message comes from the SERVFAIL
    // itself and not from a retry timer.
    ASSERT_EQ(sent.size(), 2u);
    std::string second = last_dest();
    EXPECT_NE(second, first);
    // The second fails too: neither is asked again; the client gets SERVFAIL.
    respond(answer_to_last(0x0002, "www.z.test"), second.c_str());
    // Both servers have now failed, so the count stays at 2 and the failure goes to the client.
    EXPECT_EQ(sent.size(), 2u);
    std::vector<uint8_t> r = client.reply();
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(get_u16(r.data()), 0x4242);
    EXPECT_EQ(r[3] & 0x0F, R_SERVFAIL);
    EXPECT_EQ(query_count, 0);
}

TEST_F(Flow, ThreeSendsToEveryAddressThenServfail)
{
    ASSERT_EQ(forward("www.z.test"), FORW_OK);
    run_retries(tt.tv_sec + QUERY_LIFETIME - 1);
    EXPECT_EQ(sent.size(), 6u);
    int to1 = 0;
    for (const sent_msg& s : sent)
        to1 += s.to.sin.sin_addr.s_addr == ip("192.0.2.1");
    EXPECT_EQ(to1, 3);
    std::vector<uint8_t> r = client.reply();
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(r[3] & 0x0F, R_SERVFAIL);
    EXPECT_EQ(query_count, 0);
}

TEST_F(Flow, DatagramClientGetsNothingAfterTheDeadline)
{
    ASSERT_EQ(forward("www.z.test"), FORW_OK);
    tt.tv_sec += QUERY_LIFETIME + 1;
    resolve_retry_list_run_first();
    EXPECT_EQ(query_count, 0);
    EXPECT_TRUE(client.reply(100).empty());
}

TEST_F(Flow, TcpClientGetsServfailAfterTheDeadline)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    stream_conn* sp = sqadd(sv[0]);
    ASSERT_NE(sp, nullptr);
    sp->from = client.addr;
    stream_hold(sp);
    std::vector<uint8_t> q = client_query("www.z.test");
    std::vector<datum*> nsp = ns_list("z.test");
    ASSERT_EQ(ns_forw(nsp.data(), q.data(), int(q.size()), &client.addr, sp, -1, &qp,
                      "www.z.test", C_IN, T_A, nullptr),
              FORW_OK);
    free_nsp(nsp.data());
    tt.tv_sec += QUERY_LIFETIME + 1;
    resolve_retry_list_run_first();
    EXPECT_EQ(query_count, 0);
    uint8_t buf[600];
    timeval tv{1, 0};
    setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = recv(sv[1], buf, sizeof buf, 0);
    ASSERT_GE(n, 14);
    EXPECT_EQ(get_u16(buf), n - 2);  // length prefix
    EXPECT_EQ(get_u16(buf + 2), 0x4242);
    EXPECT_EQ(buf[5] & 0x0F, R_SERVFAIL);
    EXPECT_TRUE(stream_exists(sp));
    EXPECT_EQ(sp->refcnt, 0);  // resumed
    sqrm(sp);
    close(sv[1]);
}

TEST_F(Flow, LameReferralTriesTheNextServer)
{
    ASSERT_EQ(forward("www.z.test"), FORW_OK);
    std::string first = last_dest();
    // The referral names test, which lies above z.test. It leads away from the answer, so the
    // server is judged lame for the zone and the next one is asked.
    respond(answer_to_last(0, "www.z.test")
                .rr(NSSECT, "test", T_NS, 300, msg_builder::name("ns.test")),
            first.c_str());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(last_dest(), first);
    nameser* s = nameserFind(ip(first.c_str()), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_GE(s->stats[nssRcvdLDel], 1u);
    EXPECT_TRUE(log_has(LOG_DEBUG, "Lame server on 'www.z.test' (in 'z.test'?): [" + first +
                                       "].53"));
}

TEST_F(Flow, ReferralIsFollowedAndOnlyItsGlueCached)
{
    ASSERT_EQ(forward("www.sub.z.test"), FORW_OK);
    std::string first = last_dest();
    uint16_t first_id = get_u16(sent.back().msg.data());
    EXPECT_EQ(last_asked(), "sub.z.test 1");  // minimised: the name below the cut
    respond(answer_to_last(0, "sub.z.test")
                .rr(NSSECT, "sub.z.test", T_NS, 300, msg_builder::name("ns.sub.z.test"))
                .rr(NSSECT, "other.test", T_NS, 300, msg_builder::name("ns.other.test"))
                .rr(ARSECT, "ns.sub.z.test", T_A, 300, a_data("192.0.2.30"))
                .rr(ARSECT, "www.z.test", T_A, 300, a_data("6.6.6.6"))
                .rr(ARSECT, "ns.other.test", T_A, 300, a_data("6.6.6.7")),
            first.c_str());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(last_dest(), "192.0.2.30");
    EXPECT_EQ(last_asked(), "www.sub.z.test 1");
    EXPECT_NE(get_u16(sent.back().msg.data()), first_id);
    std::vector<datum*> glue = records("ns.sub.z.test", T_A);
    ASSERT_EQ(glue.size(), 1u);
    EXPECT_EQ(glue[0]->d_cred, DB_C_ADDITIONAL);
    EXPECT_TRUE(records("www.z.test", T_A).empty());   // not a name the referral named
    EXPECT_TRUE(records("other.test", T_NS).empty());  // outside the zone asked
    EXPECT_TRUE(records("ns.other.test", T_A).empty());
    EXPECT_TRUE(log_has(LOG_DEBUG, "bad referral (sub.z.test !< other.test)"));
    EXPECT_TRUE(log_has(LOG_DEBUG, "unrelated additional info 'www.z.test' type A"));
    // The answer of the delegated server ends the query.
    respond(answer_to_last(F_AA, "www.sub.z.test")
                .rr(ANSECT, "www.sub.z.test", T_A, 300, a_data("192.0.2.31")),
            "192.0.2.30");
    EXPECT_EQ(answer_addrs(client.reply()), std::vector<std::string>{"192.0.2.31"});
}

TEST_F(Flow, APeerRepeatingAFaultIsLoggedOnce)
{
    cache("one.test", T_NS, names_form({"ns.one.test"}));
    cache("ns.one.test", T_A, a_data("192.0.2.7"));
    // Three responses with two unrelated records each could give six log lines. Only the first is
    // logged, while each client still gets its answer.
    for (const char* name : {"a.one.test", "b.one.test", "c.one.test"}) {
        ASSERT_EQ(forward(name, "one.test"), FORW_OK);
        respond(answer_to_last(F_AA, name)
                    .rr(ANSECT, name, T_A, 300, a_data("192.0.2.80"))
                    .rr(ARSECT, "x.one.test", T_A, 300, a_data("192.0.2.81"))
                    .rr(ARSECT, "y.one.test", T_A, 300, a_data("192.0.2.82")),
                "192.0.2.7");
        EXPECT_EQ(answer_addrs(client.reply()), std::vector<std::string>{"192.0.2.80"});
    }
    int lines = 0;
    for (const log_line& l : captured_log)
        lines += l.text.find("unrelated additional info") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

TEST_F(Flow, NegativeAnswerIsCachedAndAnsweredFromTheCache)
{
    ASSERT_EQ(forward("gone.z.test"), FORW_OK);
    std::vector<uint8_t> soa = msg_builder::name("ns1.z.test");
    std::vector<uint8_t> rname = msg_builder::name("h.z.test");
    soa.insert(soa.end(), rname.begin(), rname.end());
    soa.resize(soa.size() + 20, 0);
    soa[soa.size() - 1] = 60;  // minimum
    respond(answer_to_last(F_AA | R_NXDOMAIN, "gone.z.test")
                .rr(NSSECT, "z.test", T_SOA, 86400, soa),
            last_dest().c_str());
    std::vector<uint8_t> r = client.reply();
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(r[3] & 0x0F, R_NXDOMAIN);
    EXPECT_EQ(get_u16(r.data() + 8), 1);  // the SOA, from the negative cache
    std::vector<datum*> neg = records("gone.z.test", T_SOA);
    ASSERT_EQ(neg.size(), 1u);
    EXPECT_EQ(neg[0]->d_rcode, 3u);
    // The SOA's MINIMUM (60) is below its TTL (a day).
    EXPECT_EQ(neg[0]->d_ttl - uint32_t(tt.tv_sec), 60u);
}

// The SOA record data of zone z.test (MINIMUM 60).
std::vector<uint8_t> z_soa()
{
    std::vector<uint8_t> soa = msg_builder::name("ns1.z.test");
    std::vector<uint8_t> rname = msg_builder::name("h.z.test");
    soa.insert(soa.end(), rname.begin(), rname.end());
    soa.resize(soa.size() + 20, 0);
    soa[soa.size() - 1] = 60;
    return soa;
}

TEST_F(Flow, MinimisedNamesLabelByLabelThenTheWholeQuestion)
{
    // The servers of z.test are asked for c.z.test, then (no data there:
    // an empty non-terminal) for b.c.z.test, which is delegated; its
    // server gets the whole question with its own type.
    ASSERT_EQ(forward("a.b.c.z.test", "z.test", T_MX), FORW_OK);
    EXPECT_EQ(last_asked(), "c.z.test 1");
    std::string server = last_dest();
    respond(answer_to_last(F_AA, "c.z.test").rr(NSSECT, "z.test", T_SOA, 3600, z_soa()),
            server.c_str());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(last_asked(), "b.c.z.test 1");
    EXPECT_EQ(last_dest(), server);  // the same server, one label more
    respond(answer_to_last(0, "b.c.z.test")
                .rr(NSSECT, "b.c.z.test", T_NS, 300, msg_builder::name("ns.b.c.z.test"))
                .rr(ARSECT, "ns.b.c.z.test", T_A, 300, a_data("192.0.2.40")),
            server.c_str());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(last_dest(), "192.0.2.40");
    EXPECT_EQ(last_asked(), "a.b.c.z.test 15");
    std::vector<uint8_t> mx = {0, 10};
    std::vector<uint8_t> host = msg_builder::name("mail.z.test");
    mx.insert(mx.end(), host.begin(), host.end());
    respond(answer_to_last(F_AA, "a.b.c.z.test", T_MX).rr(ANSECT, "a.b.c.z.test", T_MX, 300, mx),
            "192.0.2.40");
    // The client's answer answers its own question.
    std::vector<uint8_t> r = client.reply();
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(get_u16(r.data()), 0x4242);
    EXPECT_EQ(r[3] & 0x0F, R_NOERROR);
    EXPECT_EQ(get_u16(r.data() + 6), 1);
    std::vector<uint8_t> q = client_query("a.b.c.z.test", T_MX);
    ASSERT_GE(r.size(), q.size());
    EXPECT_TRUE(std::equal(q.begin() + 12, q.end(), r.begin() + 12));
    EXPECT_EQ(query_count, 0);

    // The empty non-terminal is known now: stepped over without a query.
    sent.clear();
    ASSERT_EQ(forward("x.c.z.test", "z.test", T_A, 0x4343), FORW_OK);
    EXPECT_EQ(last_asked(), "x.c.z.test 1");
    qpurge();
    // Turned off: the whole name at once.
    no_qname_minimisation = 1;
    ASSERT_EQ(forward("w.v.z.test", "z.test", T_A, 0x4444), FORW_OK);
    EXPECT_EQ(last_asked(), "w.v.z.test 1");
}

TEST_F(Flow, AMinimisedNameFailedGetsTheWholeQuestionFromTheSameServer)
{
    // Relaxed: a name error (a server that mistakes an empty non-terminal
    // for none), a refusal or a failure is not believed.
    for (int rcode : {R_NXDOMAIN, R_REFUSED, R_SERVFAIL}) {
        SCOPED_TRACE(rcode);
        sent.clear();
        ASSERT_EQ(forward("www.e.z.test"), FORW_OK);
        EXPECT_EQ(last_asked(), "e.z.test 1");
        std::string server = last_dest();
        respond(answer_to_last(uint16_t(F_AA | rcode), "e.z.test")
                    .rr(NSSECT, "z.test", T_SOA, 3600, z_soa()),
                server.c_str());
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(last_asked(), "www.e.z.test 1");
        EXPECT_EQ(last_dest(), server);
        respond(answer_to_last(F_AA, "www.e.z.test")
                    .rr(ANSECT, "www.e.z.test", T_A, 300, a_data("192.0.2.44")),
                server.c_str());
        EXPECT_EQ(answer_addrs(client.reply()), std::vector<std::string>{"192.0.2.44"});
        EXPECT_TRUE(records("e.z.test", T_SOA).empty());  // the name error not cached
    }
}

TEST_F(Flow, ServerAddressesThatAreNeverAsked)
{
    cache("bad.test", T_NS, names_form({"ns.bad.test"}));
    cache("ns.bad.test", T_A, a_data("127.0.0.1"));
    cache("ns.bad.test", T_A, a_data("0.0.0.0"));
    cache("ns.bad.test", T_A, a_data("192.0.2.5"));
    ASSERT_EQ(forward("a.bad.test", "bad.test"), FORW_OK);
    // Of the three cached addresses the loopback and the zero address are dropped, leaving one.
    EXPECT_EQ(qp->q_naddr, 1);
    EXPECT_EQ(last_dest(), "192.0.2.5");
    EXPECT_TRUE(log_has(LOG_INFO, "ns_forw: query(a.bad.test) Bogus LOOPBACK A RR (ns.bad.test:127.0.0.1)"));
    EXPECT_TRUE(log_has(LOG_INFO, "Bogus (0.0.0.0) A RR"));
    // The same complaint for the same name: once per ten minutes.
    captured_log.clear();
    // The pending query has to go first, or the same question would be dropped as a duplicate
    // before any address is looked at.
    qpurge();
    sent.clear();
    ASSERT_EQ(forward("a.bad.test", "bad.test"), FORW_OK);
    EXPECT_FALSE(log_has(LOG_INFO, "Bogus LOOPBACK A RR"));
    // bogusns: a listed server is skipped without a word.
    qpurge();
    // The full mask matches this single address. With the two bogus ones dropped as before, no
    // server remains and the query is refused.
    boglist = netinfo_new(ip("192.0.2.5"), ip("255.255.255.255"));
    EXPECT_EQ(forward("b.bad.test", "bad.test"), FORW_SERVFAIL);
}

TEST_F(Flow, AtMostSixteenAddresses)
{
    cache("many.test", T_NS, names_form({"ns.many.test"}));
    for (int i = 1; i <= 17; i++) {
        char a[32];
        snprintf(a, sizeof a, "192.0.2.%d", 100 + i);
        cache("ns.many.test", T_A, a_data(a));
    }
    ASSERT_EQ(forward("x.many.test", "many.test"), FORW_OK);
    EXPECT_EQ(qp->q_naddr, MAX_NS_ADDRS);
    // Each slot holds its own reference to its records.
    datum* ns = records("many.test", T_NS)[0];
    // One reference belongs to the table and one to each of the 16 slots, as all slots share the
    // same NS record. Purging the query must give all 16 back.
    EXPECT_EQ(ns->d_rcnt, 1u + MAX_NS_ADDRS);
    qpurge();
    EXPECT_EQ(ns->d_rcnt, 1u);
}

TEST_F(Flow, ServersWithoutAddressesAreAskedForAndTheClientWaits)
{
    cache("glueless.test", T_NS, names_form({"ns.elsewhere.test"}));
    cache("test", T_NS, names_form({"ns.test"}));
    cache("ns.test", T_A, a_data("192.0.2.9"));
    EXPECT_EQ(forward("www.glueless.test", "glueless.test"), FORW_OK);
    pending_query* client_q = qp;
    EXPECT_TRUE(client_q->q_kind & QF_WAITING);
    EXPECT_EQ(client_q->q_usock, -1);  // no socket while it waits
    // A query of its own for the address of ns.elsewhere.test went out
    // (minimised first: the name below the cut test).
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(last_dest(), "192.0.2.9");
    EXPECT_EQ(last_asked(), "elsewhere.test 1");
    ASSERT_NE(query_list, nullptr);
    EXPECT_TRUE(query_list->q_kind & QF_SYSTEM);
    EXPECT_STREQ(query_list->q_qname, "ns.elsewhere.test");
    // Asked again while it is pending: no second query.
    EXPECT_EQ(sysquery("ns.elsewhere.test", C_IN, T_A, nullptr, 0, OP_QUERY), nullptr);
    EXPECT_EQ(sent.size(), 1u);
    respond(answer_to_last(F_AA, "elsewhere.test"), "192.0.2.9");  // no data there
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(last_asked(), "ns.elsewhere.test 1");
    EXPECT_TRUE(client_q->q_kind & QF_WAITING);
    // The address comes: the waiting query goes to it at once.
    respond(answer_to_last(F_AA, "ns.elsewhere.test")
                .rr(ANSECT, "ns.elsewhere.test", T_A, 300, a_data("192.0.2.77")),
            "192.0.2.9");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(last_dest(), "192.0.2.77");
    EXPECT_FALSE(client_q->q_kind & QF_WAITING);
    respond(answer_to_last(F_AA, "www.glueless.test")
                .rr(ANSECT, "www.glueless.test", T_A, 300, a_data("192.0.2.78")),
            "192.0.2.77");
    std::vector<uint8_t> r = client.reply();
    EXPECT_EQ(answer_addrs(r), std::vector<std::string>{"192.0.2.78"});
}

TEST_F(Flow, FullTableGivesWayOldestFirst)
{
    // The oldest query is a client's: it gets SERVFAIL when it gives way.
    ASSERT_EQ(forward("old.z.test", "z.test", T_A, 0x1111), FORW_OK);
    sent.clear();
    qnew("first-filler.test", C_IN, T_A);
    while (query_count < QUERY_TABLE_MAX)
        qnew("f.test", C_IN, T_A);
    EXPECT_EQ(forward("www.z.test"), FORW_OK);
    EXPECT_TRUE(log_has(LOG_NOTICE, "ns_forw: query table full"));
    EXPECT_EQ(query_count, QUERY_TABLE_MAX);
    ASSERT_EQ(sent.size(), 1u);  // the new query went out
    std::vector<uint8_t> r = client.reply();
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(get_u16(r.data()), 0x1111);
    EXPECT_EQ(r[3] & 0x0F, R_SERVFAIL);
    // Then the next oldest, for a query of the server's own.
    EXPECT_NE(sysquery("ns9.z.test", C_IN, T_A, nullptr, 0, OP_QUERY), nullptr);
    for (pending_query* p = query_list; p != nullptr; p = p->q_link)
        EXPECT_STRNE(p->q_qname, "first-filler.test");
}

TEST_F(Flow, ForwardOnlyAsksTheForwardersWithRecursion)
{
    fwdtab = static_cast<fwdinfo*>(calloc(1, sizeof(fwdinfo)));
    fwdtab->fwdaddr = sockaddr_of("192.0.2.200", 53);
    forward_only = 1;
    forward_only_retry = 60;
    ASSERT_EQ(forward("www.z.test"), FORW_OK);
    EXPECT_EQ(last_dest(), "192.0.2.200");
    EXPECT_EQ(sent.back().msg[2] & 0x01, 1);  // RD
    EXPECT_EQ(retry_list->q_time, resolve_now_ms() + 60000);
    // The only forwarder stays silent: no server of the zone is tried.
    run_retries(tt.tv_sec + QUERY_LIFETIME - 1);
    EXPECT_EQ(sent.size(), 1u);
    std::vector<uint8_t> r = client.reply();
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(r[3] & 0x0F, R_SERVFAIL);
}

class Priming : public ResolveTest {
protected:
    void SetUp() override
    {
        ResolveTest::SetUp();
        add_hint("", T_NS, names_form({"a.root.test"}));
        add_hint("", T_NS, names_form({"b.root.test"}));
        add_hint("a.root.test", T_A, a_data("192.0.2.101"));
        add_hint("b.root.test", T_A, a_data("192.0.2.102"));
    }

    void answer_priming(std::initializer_list<std::pair<const char*, const char*>> servers)
    {
        msg_builder b(get_u16(sent.back().msg.data()), F_QR | F_AA);
        b.question("", T_NS);
        for (const auto& [name, addr] : servers)
            b.rr(ANSECT, "", T_NS, 86400, msg_builder::name(name));
        for (const auto& [name, addr] : servers)
            if (addr != nullptr)
                b.rr(ARSECT, name, T_A, 86400, a_data(addr));
        std::vector<uint8_t> m = b.bytes();
        net_sockaddr from = sent.back().to;
        ns_resp(m.data(), int(m.size()), &from, sent.back().slot);
    }
};

TEST_F(Priming, OneQueryToTheHintsThenJudged)
{
    prime_cache();
    EXPECT_EQ(priming, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].to.sin.sin_addr.s_addr == ip("192.0.2.101") ||
                sent[0].to.sin.sin_addr.s_addr == ip("192.0.2.102"));
    prime_cache();  // already outstanding: nothing more
    EXPECT_EQ(sent.size(), 1u);

    // One root server is too few: the next hint is asked.
    answer_priming({{"a.root.test", "192.0.2.101"}});
    EXPECT_TRUE(log_has(LOG_NOTICE, "check_root: 1 root servers after query to root server < min"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(query_count, 1);

    // Three servers, two with addresses: enough; priming ends.
    answer_priming({{"a.root.test", "192.0.2.101"}, {"b.root.test", "192.0.2.102"}, {"c.root.test", nullptr}});
    EXPECT_EQ(priming, 0);
    // The third server's address is asked for (a query of its own).
    ASSERT_EQ(query_count, 1);
    EXPECT_STREQ(query_list->q_qname, "c.root.test");
    // The hints were refreshed from the answer.
    EXPECT_EQ(records("", T_NS, hint_table).size(), 3u);
    EXPECT_EQ(records("", T_NS).size(), 3u);
}

TEST_F(Priming, TwoServersNeedBothAddresses)
{
    prime_cache();
    answer_priming({{"a.root.test", "192.0.2.101"}, {"b.root.test", nullptr}});
    // Three servers with two addresses were enough in the test above, but two servers with one
    // address are not.
    EXPECT_EQ(priming, 1);  // not enough addresses: the address query fills them in
    EXPECT_EQ(check_ns(), 0);
}

TEST_F(Priming, NotInForwardOnlyModeAndNeverGivenUp)
{
    forward_only = 1;
    prime_cache();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(priming, 0);
    forward_only = 0;

    prime_cache();
    ASSERT_EQ(sent.size(), 1u);
    // No answer ever: every address three times, then again in an hour.
    for (int i = 0; i < 20; i++)
        ASSERT_TRUE(run_first_retry());
    EXPECT_EQ(query_count, 1);
    EXPECT_GT(sent.size(), 10u);
    EXPECT_GT(tt.tv_sec, 1000000000 + 3 * 3600);
}

TEST_F(ResolveTest, PurgeEndsEveryQuery)
{
    cache("z.test", T_NS, names_form({"ns.z.test"}));
    cache("ns.z.test", T_A, a_data("192.0.2.1"));
    for (const char* n : {"a.z.test", "b.z.test", "c.z.test"})
        ASSERT_NE(sysquery(n, C_IN, T_A, nullptr, 0, OP_QUERY), nullptr);
    // Set by hand, with no priming query in the table, to show that qpurge clears the flag as well
    // as the lists.
    priming = 1;
    EXPECT_EQ(query_count, 3);
    qpurge();
    EXPECT_EQ(query_count, 0);
    EXPECT_EQ(retry_list, nullptr);
    EXPECT_EQ(priming, 0);
    // Only the table's own reference is left, so all three queries have let go of the address
    // record.
    EXPECT_EQ(records("ns.z.test", T_A)[0]->d_rcnt, 1u);
}

}  // namespace
