// The walk of an outbound zone transfer driven without a socket or a
// thread: what goes out (glue rules, cached data, classes, the root zone),
// the form of every message, the record writer against make_rr, the steps,
// and the stop when the zone changes between two steps.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "query_support.h"
#include "resolver/tsig.h"
#include "records.h"
#include "xfrout.h"

namespace {

// One transfer run to its end: the messages, each as sent.
struct run_result {
    xfr_step last = XFR_MORE;  // doaxfr's last result
    int steps = 0;
    std::vector<std::vector<uint8_t>> msgs;
};

class Xfr : public QueryTest {
protected:
    void TearDown() override
    {
        xfr_release(job);
        job = nullptr;
        QueryTest::TearDown();
    }

    // A job for the zone at origin, as answering hands it over: the request
    // (id 0x4242) with the zone's SOA as answer.
    xfr_sender* prepare(const char* origin, int cls = C_IN)
    {
        std::vector<uint8_t> q = make_query(origin, T_AXFR, cls, false, OP_QUERY, 0x4242);
        q.resize(q.size() + 4, 0xAA);  // stands for the SOA answer record
        const char* fname;
        hash_table* htp = main_table;
        namebuf* top = nlookup(origin, &htp, &fname, 0);
        EXPECT_NE(top, nullptr);
        soa_msg = q;
        job = xfr_prepare(top, q.data(), int(q.size()), cls, origin, "[10.9.8.7].5353", packed);
        return job;
    }

    // Steps the job until it stops; collects the messages.
    run_result run(int max_steps = 1000)
    {
        run_result r;
        while (r.steps < max_steps) {
            r.last = doaxfr(job);
            r.steps++;
            take(r);
            if (r.last != XFR_MORE)
                break;
        }
        return r;
    }
    void take(run_result& r)
    {
        size_t at = 0;
        while (at + 2 <= job->out.used) {
            size_t len = size_t(job->out.buf[at]) << 8 | job->out.buf[at + 1];
            EXPECT_LE(at + 2 + len, job->out.used);
            r.msgs.emplace_back(job->out.buf + at + 2, job->out.buf + at + 2 + len);
            at += 2 + len;
        }
        EXPECT_EQ(at, job->out.used);
        job->out.used = 0;
    }
    // The records of the messages between the first and the last, as text
    // rows; checks that each is a one-record answer with the request's id.
    std::vector<std::string> records(const run_result& r)
    {
        std::vector<std::string> out;
        for (size_t i = 1; i + 1 < r.msgs.size(); i++) {
            const auto& m = r.msgs[i];
            answer a = parse_answer(m.data(), int(m.size()));
            EXPECT_TRUE(a.parsed) << i;
            EXPECT_EQ(a.h.id, 0x4242) << i;
            EXPECT_EQ(m[2], 0x84) << i;  // QR, QUERY, AA
            EXPECT_EQ(m[3], 0x00) << i;
            EXPECT_EQ(a.qd.size(), 0u) << i;
            EXPECT_EQ(a.an.size(), 1u) << i;
            EXPECT_TRUE(a.ns.empty() && a.ar.empty()) << i;
            for (const rr_row& rr : a.an)
                out.push_back(rr.text() + (rr.cls != C_IN ? " class" + std::to_string(rr.cls) : ""));
        }
        return out;
    }
    static std::set<std::string> as_set(const std::vector<std::string>& v)
    {
        return {v.begin(), v.end()};
    }

    // A zone with a delegation whose server lies inside the child (glue),
    // one whose servers lie elsewhere and in the zone itself (no glue),
    // data below the delegation, and an apex server inside the zone.
    int load_glue_zone()
    {
        int z = add_zone("z.test");
        zrr(z, "z.test", T_SOA, soa_form("ns1.z.test", "h.z.test", 5, 300));
        zrr(z, "z.test", T_NS, names_form({"ns1.z.test"}));
        zrr(z, "z.test", T_NS, names_form({"ns.child.z.test"}));
        zrr(z, "ns1.z.test", T_A, a_form("192.0.2.1"));
        zrr(z, "child.z.test", T_NS, names_form({"ns.child.z.test"}));
        zrr(z, "child.z.test", T_NS, names_form({"ns1.z.test"}));
        zrr(z, "child.z.test", T_NS, names_form({"ns.elsewhere.example"}));
        zrr(z, "ns.child.z.test", T_A, a_form("192.0.2.53"));
        zrr(z, "ns.child.z.test", T_AAAA, std::vector<uint8_t>(16, 0x20));
        zrr(z, "www.child.z.test", T_A, a_form("192.0.2.80"));  // below the cut: never sent
        zrr(z, "www.z.test", T_A, a_form("192.0.2.8"), USE_ZONE_MINIMUM);
        zrr(z, "www.z.test", T_MX, cat({u16_be(10), names_form({"mail.z.test"})}));
        return z;
    }

    xfr_sender* job = nullptr;
    bool packed = false;
    std::vector<uint8_t> soa_msg;
};

TEST_F(Xfr, DelegationsGetTheirGlueAndNothingElseBelowThem)
{
    load_glue_zone();
    // Cached data inside the zone's name space never goes out.
    crr("ns.elsewhere.example", T_A, a_form("192.0.2.99"));
    namebuf* www = exact_node("www.z.test");
    datum* cached = savedata(C_IN, T_TXT, uint32_t(tt.tv_sec) + 600,
                             reinterpret_cast<const uint8_t*>("\x06"
                                                              "cached"),
                             7);
    cached->d_flags = DB_F_ACTIVE;
    cached->d_rcnt = 1;
    cached->d_next = www->data;
    www->data = cached;

    ASSERT_NE(prepare("z.test"), nullptr);
    run_result r = run();
    ASSERT_EQ(r.last, XFR_DONE);
    std::vector<std::string> got = records(r);
    std::vector<std::string> want = {
        "z.test NS ns1.z.test",
        "z.test NS ns.child.z.test",
        "ns1.z.test A 192.0.2.1",
        "child.z.test NS ns.child.z.test",
        "child.z.test NS ns1.z.test",
        "child.z.test NS ns.elsewhere.example",
        "ns.child.z.test A 192.0.2.53",
        "ns.child.z.test AAAA 20202020202020202020202020202020",
        "www.z.test A 192.0.2.8",
        "www.z.test MX 10 mail.z.test",
    };
    EXPECT_EQ(as_set(got), as_set(want));
    EXPECT_EQ(got.size(), want.size()) << "each record once";
    // The glue follows the delegation's NS record.
    EXPECT_LT(std::find(got.begin(), got.end(), "child.z.test NS ns.child.z.test") - got.begin(),
              std::find(got.begin(), got.end(), "ns.child.z.test A 192.0.2.53") - got.begin());
    // A TTL left to the zone's minimum goes out as that minimum.
    for (size_t i = 1; i + 1 < r.msgs.size(); i++) {
        answer a = parse_answer(r.msgs[i].data(), int(r.msgs[i].size()));
        if (!a.an.empty() && a.an[0].text() == "www.z.test A 192.0.2.8") {
            EXPECT_EQ(a.an[0].ttl, 300u);
        }
    }
}

TEST_F(Xfr, FirstAndLastMessagesAreTheSoaAnswerAsAResponse)
{
    load_glue_zone();
    ASSERT_NE(prepare("z.test"), nullptr);
    run_result r = run();
    ASSERT_EQ(r.last, XFR_DONE);
    ASSERT_GE(r.msgs.size(), 2u);
    EXPECT_EQ(r.msgs.front(), r.msgs.back());
    std::vector<uint8_t> want = soa_msg;
    want[2] |= 0x84;  // QR and AA: a response, whatever the request said
    EXPECT_EQ(r.msgs.front(), want);
    // Once done, a job stays done.
    EXPECT_EQ(doaxfr(job), XFR_DONE);
    EXPECT_EQ(job->out.used, 0u);
}

TEST_F(Xfr, ClassOfTheRequestSelectsTheRecords)
{
    int z = load_glue_zone();
    zrr(z, "txt.z.test", T_TXT, names_form({"\x05"
                                            "chaos"}),
        3600, C_CHAOS);
    struct {
        int cls;
        bool chaos_sent;
    } cases[] = {{C_IN, false}, {C_ANY, true}};
    for (const auto& c : cases) {
        ASSERT_NE(prepare("z.test", c.cls), nullptr);
        run_result r = run();
        ASSERT_EQ(r.last, XFR_DONE);
        std::set<std::string> got = as_set(records(r));
        EXPECT_EQ(got.count("txt.z.test TXT chaos class3"), c.chaos_sent ? 1u : 0u) << c.cls;
        EXPECT_EQ(got.count("www.z.test A 192.0.2.8"), 1u) << c.cls;
        xfr_release(job);
        job = nullptr;
    }
}

TEST_F(Xfr, RootZoneSendsGlueForTargetsBelowAnyDelegation)
{
    int z = add_zone("");
    zrr(z, "", T_SOA, soa_form("a.root-servers.net", "h.root", 1, 60));
    zrr(z, "", T_NS, names_form({"a.root-servers.net"}));
    zrr(z, "net", T_NS, names_form({"a.gtld.net"}));
    zrr(z, "a.root-servers.net", T_A, a_form("198.41.0.4"));
    zrr(z, "a.gtld.net", T_A, a_form("192.5.6.30"));
    zrr(z, "test", T_NS, names_form({"ns.test"}));
    zrr(z, "ns.test", T_A, a_form("192.0.2.7"));
    zrr(z, "inzone", T_NS, names_form({"ns.inzone"}));
    zrr(z, "host.top", T_A, a_form("192.0.2.9"));
    zrr(z, "test", T_NS, names_form({"host.top"}));  // not under a cut: no glue for it

    ASSERT_NE(prepare(""), nullptr);
    run_result r = run();
    ASSERT_EQ(r.last, XFR_DONE);
    std::vector<std::string> got = records(r);
    std::vector<std::string> want = {
        " NS a.root-servers.net",
        "a.root-servers.net A 198.41.0.4",  // owner "": the root
        "net NS a.gtld.net",
        "a.gtld.net A 192.5.6.30",
        "test NS ns.test",
        "ns.test A 192.0.2.7",
        "test NS host.top",
        "inzone NS ns.inzone",
        "host.top A 192.0.2.9",
    };
    EXPECT_EQ(as_set(got), as_set(want));
    EXPECT_EQ(got.size(), want.size());
}

TEST_F(Xfr, StepsAreBoundedAndTogetherSendEveryRecordOnce)
{
    int z = add_zone("big.test");
    zrr(z, "big.test", T_SOA, soa_form("ns.big.test", "h.big.test", 1, 60));
    zrr(z, "big.test", T_NS, names_form({"ns.big.test"}));
    const int n = 5000;
    std::set<std::string> want = {"big.test NS ns.big.test"};
    for (int i = 0; i < n; i++) {
        std::string name = "h" + std::to_string(i) + (i % 3 ? ".sub" : "") + ".big.test";
        std::string addr = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        zrr(z, name.c_str(), T_A, a_form(addr.c_str()));
        want.insert(name + " A " + addr);
    }
    ASSERT_NE(prepare("big.test"), nullptr);
    run_result r;
    do {
        r.last = doaxfr(job);
        r.steps++;
        // A step ends soon after the bound (after the node that crossed it).
        EXPECT_LT(job->out.used, XFR_STEP_BYTES + 1024);
        take(r);
    } while (r.last == XFR_MORE && r.steps < 100);
    ASSERT_EQ(r.last, XFR_DONE);
    EXPECT_GT(r.steps, 2);
    std::vector<std::string> got = records(r);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(as_set(got), want);
}

TEST_F(Xfr, ZoneChangedBetweenStepsStopsTheTransfer)
{
    struct {
        const char* what;
        bool stops;
    } cases[] = {{"record of the zone", true},
                 {"cached record elsewhere", false},
                 {"grown table under the walk", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(db_tables_new(), 0);
        int z = add_zone("big.test");
        zrr(z, "big.test", T_SOA, soa_form("ns.big.test", "h.big.test", 1, 60));
        for (int i = 0; i < 3000; i++)
            zrr(z, ("h" + std::to_string(i) + ".big.test").c_str(), T_A, a_form("10.0.0.1"));
        ASSERT_NE(prepare("big.test"), nullptr);
        run_result r;
        ASSERT_EQ(doaxfr(job), XFR_MORE);
        take(r);
        if (std::string(c.what) == "record of the zone") {
            zrr(z, "new.big.test", T_A, a_form("10.0.0.2"));
        } else if (std::string(c.what) == "cached record elsewhere") {
            crr("www.example.net", T_A, a_form("192.0.2.1"));
        } else {
            // Names the tree gets without any record of the zone (a refused
            // update leaves its name behind) grow the table being walked.
            for (int i = 0; i < 8000; i++) {
                const char* f;
                nlookup(("e" + std::to_string(i) + ".big.test").c_str(), &main_table, &f, 1);
            }
        }
        xfr_step last;
        while ((last = doaxfr(job)) == XFR_MORE)
            take(r);
        EXPECT_EQ(last, c.stops ? XFR_CHANGED : XFR_DONE);
        xfr_release(job);
        job = nullptr;
    }
}

// The transfer's record writer gives the bytes of make_rr without
// compression, for every form of record data.
TEST_F(Xfr, RecordWriterMatchesMakeRr)
{
    int z = add_zone("w.test");
    zrr(z, "w.test", T_SOA, soa_form("ns.w.test", "h.w.test", 1, 60));
    ASSERT_NE(prepare("w.test"), nullptr);
    std::vector<uint8_t> sig = {0, 1, 5, 2, 0, 0, 0, 60, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9};
    for (char ch : std::string("w.test"))
        sig.push_back(uint8_t(ch));
    sig.push_back(0);
    sig.insert(sig.end(), {0xDE, 0xAD});
    struct {
        int type;
        std::vector<uint8_t> data;
    } cases[] = {
        {T_A, a_form("192.0.2.1")},
        {T_NS, names_form({"ns.w.test"})},
        {T_SOA, soa_form("ns.w.test", "h.w.test", 7, 60)},
        {T_MX, cat({u16_be(5), names_form({"mx.w.test"})})},
        {T_SRV, cat({u16_be(1), u16_be(2), u16_be(53), names_form({"t.w.test"})})},
        {T_PX, cat({u16_be(3), names_form({"a.w.test", "b.w.test"})})},
        {T_RP, names_form({"m.w.test", "t.w.test"})},
        {T_TXT, {3, 'a', 'b', 'c', 1, 'x'}},
        {T_HINFO, {2, 'P', 'C', 3, 'D', 'O', 'S'}},
        {T_NAPTR, cat({u16_be(1), u16_be(2), {1, 'U', 3, 'E', '2', 'U', 0}, names_form({"r.w.test"})})},
        {T_SIG, sig},
        {T_AAAA, std::vector<uint8_t>(16, 1)},
        {T_WKS, {192, 0, 2, 1, 6, 0x40}},
        {T_UINFO, {'h', 'i', 0}},
        {4242, {1, 2, 3}},
        {T_CNAME, names_form({"a\\.b.w.test"})},
    };
    uint8_t owner[DNS_NAME_WIRE_MAX];
    int olen = dn_comp("host.w.test", owner, sizeof owner, nullptr, nullptr);
    ASSERT_GT(olen, 0);
    for (const auto& c : cases) {
        datum* dp = savedata(C_IN, c.type, 77, c.data.data(), int(c.data.size()));
        dp->d_zone = int16_t(z);
        uint8_t want[1024];
        int n = make_rr("host.w.test", dp, want, sizeof want, nullptr, nullptr);
        ASSERT_GT(n, 0) << c.type;
        job->out.used = 0;
        ASSERT_EQ(xfr_put_rr(job, owner, olen, dp), 0) << c.type;
        ASSERT_EQ(job->out.used, size_t(2 + DNS_HEADER_SIZE + n)) << c.type;
        EXPECT_EQ(std::vector<uint8_t>(job->out.buf + 2 + DNS_HEADER_SIZE, job->out.buf + job->out.used),
                  std::vector<uint8_t>(want, want + n))
            << c.type;
        db_free(dp);
    }
    // A record whose data does not parse is left out.
    datum* bad = savedata(C_IN, T_MX, 77, reinterpret_cast<const uint8_t*>("\x00"), 1);
    bad->d_zone = int16_t(z);
    job->out.used = 0;
    EXPECT_EQ(xfr_put_rr(job, owner, olen, bad), 1);
    EXPECT_EQ(job->out.used, 0u);
    db_free(bad);
}

// Packed, the same records in the same order go in few messages, each an
// answer with the request's id, no question and the count of what it holds,
// none longer than the packing size; the SOA answers stay as they are.
TEST_F(Xfr, PackedMessagesCarryTheSameRecords)
{
    int z = load_glue_zone();
    for (int i = 0; i < 3000; i++) {
        std::string name = "h" + std::to_string(i) + ".z.test";
        zrr(z, name.c_str(), T_A, a_form("192.0.2.7"));
        zrr(z, name.c_str(), T_TXT, {9, 'r', 'e', 'c', 'o', 'r', 'd', ' ', 'n', 'o'});
    }
    ASSERT_NE(prepare("z.test"), nullptr);
    run_result one = run();
    ASSERT_EQ(one.last, XFR_DONE);
    std::vector<std::string> want = records(one);
    xfr_release(job);
    job = nullptr;

    packed = true;
    ASSERT_NE(prepare("z.test"), nullptr);
    run_result r = run();
    ASSERT_EQ(r.last, XFR_DONE);
    ASSERT_GE(r.msgs.size(), 3u);
    EXPECT_EQ(r.msgs.front(), one.msgs.front());
    EXPECT_EQ(r.msgs.back(), one.msgs.front());
    std::vector<std::string> got;
    for (size_t i = 1; i + 1 < r.msgs.size(); i++) {
        const auto& m = r.msgs[i];
        EXPECT_LE(m.size(), XFR_PACK_MAX) << i;
        answer a = parse_answer(m.data(), int(m.size()));
        ASSERT_TRUE(a.parsed) << i;
        EXPECT_EQ(a.h.id, 0x4242) << i;
        EXPECT_EQ(m[2], 0x84) << i;
        EXPECT_TRUE(a.qd.empty() && a.ns.empty() && a.ar.empty()) << i;
        EXPECT_GE(a.an.size(), 1u) << i;
        for (const rr_row& rr : a.an)
            got.push_back(rr.text() + (rr.cls != C_IN ? " class" + std::to_string(rr.cls) : ""));
    }
    EXPECT_EQ(got, want);
    // About 16 KiB each: far fewer messages than records.
    EXPECT_LT(r.msgs.size() * 100, want.size());
}

TEST_F(Xfr, SignedTransferChecksMessageByMessage)
{
    int z = load_glue_zone();
    for (int i = 0; i < 3000; i++)
        zrr(z, ("h" + std::to_string(i) + ".z.test").c_str(), T_A, a_form("192.0.2.7"));
    // The client signs its request; the server checks it, which leaves the
    // request's MAC in the job's chain.
    tsig_key k;
    ASSERT_EQ(tsig_key_make("xfr.key", "hmac-sha256", "c2VjcmV0IG9mIHRoZSB0cmFuc2Zlcg==", &k), 0);
    std::vector<uint8_t> req = make_query("z.test", T_AXFR, C_IN, false, OP_QUERY, 0x4242);
    size_t len = req.size();
    req.resize(len + 400);
    tsig_chain client, server;
    constexpr uint64_t now = 1700000000;
    ASSERT_EQ(tsig_sign(req.data(), len, req.size(), k, client, now, &len), 0);
    uint16_t peer_error = 0;
    ASSERT_EQ(tsig_verify(req.data(), &len, k, server, now, true, &peer_error), 0);

    // The SOA answer a whole message here, so that every message parses.
    std::vector<uint8_t> soa = make_query("z.test", T_AXFR, C_IN, false, OP_QUERY, 0x4242);
    const char* fname;
    hash_table* htp = main_table;
    namebuf* top = nlookup("z.test", &htp, &fname, 0);
    job = xfr_prepare(top, soa.data(), int(soa.size()), C_IN, "z.test", "[10.9.8.7].5353", true);
    ASSERT_NE(job, nullptr);
    job->keyed = true;
    job->key = k;
    job->macs = server;
    run_result r;
    for (xfr_step last = XFR_MORE; last == XFR_MORE && r.steps < 1000; r.steps++) {
        last = doaxfr(job);
        ASSERT_EQ(xfr_sign_out(job, now), 0);
        take(r);
        r.last = last;
    }
    ASSERT_EQ(r.last, XFR_DONE);
    ASSERT_GE(r.msgs.size(), 4u);
    // Every message is signed and checks in order against the chain; one
    // byte changed in a message, or two messages swapped, do not.
    auto check_all = [&](std::vector<std::vector<uint8_t>> msgs) {
        tsig_chain c = client;
        for (size_t i = 0; i < msgs.size(); i++) {
            size_t l = msgs[i].size();
            uint16_t e = 0;
            if (int v = tsig_verify(msgs[i].data(), &l, k, c, now, true, &e); v != 0)
                return v;
        }
        return 0;
    };
    EXPECT_EQ(check_all(r.msgs), 0);
    auto tampered = r.msgs;
    tampered[2][DNS_HEADER_SIZE + 3] ^= 1;
    EXPECT_EQ(check_all(tampered), TSIG_E_BADSIG);
    auto swapped = r.msgs;
    std::swap(swapped[1], swapped[2]);
    EXPECT_EQ(check_all(swapped), TSIG_E_BADSIG);
}

TEST_F(Xfr, NoJobWithoutAZoneAtTheTop)
{
    load_glue_zone();
    EXPECT_EQ(prepare("www.z.test"), nullptr);
    EXPECT_EQ(prepare("z.test", C_CHAOS), nullptr);
    EXPECT_EQ(db_walk_count(), 0);
}

}  // namespace
