// Host lookup by name: the names res_search tries under the search list
// and ndots rules, the alias file, the numeric forms, and the answer
// decoder's limits and checks.
#include "pellor_test_util.h"
#include "log_capture.h"
#include "responder.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace {

using namespace pellortest;
using mb = msg_builder;

// A responder that keeps the names asked and answers by a rule.
class Search : public EngineTest {
protected:
    // The base class comes first because it sets up the resolver anew, which would undo the
    // settings below. After that the test's own responder is the one server, with a single try and
    // a short wait, and the search list holds two domains.
    void SetUp() override
    {
        EngineTest::SetUp();
        resolver.retrans_time = 1;
        resolver.retry_count = 1;
        resolver.servers[0] = srv_.addr();
        resolver.server_count = 1;
        SetSearchList("d1.example/d2.example");
    }
    // Names asked since the last call.
    std::vector<std::string> asked()
    {
        // The responder's rule adds to names_ under the same lock.
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::string> out;
        // Swapping with an empty list hands out the names and clears the record in one step, so
        // the next call starts from nothing.
        out.swap(names_);
        return out;
    }
    // rcode of the reply to a name; "nodata." names exist without records.
    static int rule(const std::string& name)
    {
        // A reverse search limited to position 0 is true only for names that begin with this text.
        if (name.rfind("nodata.", 0) == 0)
            return R_NOERROR;
        if (name == "found.d2.example" || name == "a.b.found")
            return -1;  // an address
        return R_NXDOMAIN;
    }
    // Records the name of each query, then builds the reply that rule() chooses: an address, an
    // error code, or no error without records.
    restest::responder srv_{[this](const restest::bytes& q, bool) {
        char name[DNS_NAME_TEXT_MAX] = "";
        // The question's name starts right after the 12-byte header.
        dn_expand(q.data(), q.data() + q.size(), q.data() + 12, name, sizeof name);
        {
            std::lock_guard<std::mutex> g(lock_);
            names_.push_back(name);
        }
        const int r = rule(name);
        if (r < 0)
            return std::vector<restest::reply>{{restest::make_answer(q, 0, "192.0.2.9")}};
        // A reply without records is first built as a name error, then the low four bits of byte
        // 3, the reply code, are cleared to no error. The high bits stay: 0x83 would become 0x80.
        restest::bytes a = restest::make_answer(q, r == R_NOERROR ? R_NXDOMAIN : r);
        if (r == R_NOERROR)
            a[3] = uint8_t((a[3] & 0xF0) | R_NOERROR);  // no records, no error
        return std::vector<restest::reply>{{a}};
    }};
    std::mutex lock_;
    // In the order asked, with repeats kept, so the tests can compare the exact sequence.
    std::vector<std::string> names_;
};

using names = std::vector<std::string>;

TEST_F(Search, NamesTried)
{
    ASSERT_TRUE(srv_.ok());
    // A name with at least ndots dots is tried unchanged first, otherwise last: a.b goes first
    // with ndots 1 and last with 2. A final dot allows only the name itself. Without
    // RES_OPT_DNSRCH a name without dots gets just the first domain, and without RES_OPT_DEFNAMES
    // none. The first success ends the search.
    const struct {
        const char* name;
        int ndots;
        uint32_t clear;  // option bits switched off
        names tried;
        int error;
    } cases[] = {
        {"a.b", 1, 0, {"a.b", "a.b.d1.example", "a.b.d2.example"}, HOST_NOT_FOUND_ERR},
        {"a", 1, 0, {"a.d1.example", "a.d2.example", "a"}, HOST_NOT_FOUND_ERR},
        {"a.b.", 1, 0, {"a.b"}, HOST_NOT_FOUND_ERR},
        {"a.b", 2, 0, {"a.b.d1.example", "a.b.d2.example", "a.b"}, HOST_NOT_FOUND_ERR},
        {"a.b", 1, RES_OPT_DNSRCH, {"a.b"}, HOST_NOT_FOUND_ERR},
        {"a", 1, RES_OPT_DNSRCH, {"a.d1.example", "a"}, HOST_NOT_FOUND_ERR},
        {"a", 1, RES_OPT_DEFNAMES, {"a"}, HOST_NOT_FOUND_ERR},
        {"found", 1, 0, {"found.d1.example", "found.d2.example"}, HOST_LOOKUP_OK},
        {"a.b.found", 1, 0, {"a.b.found"}, HOST_LOOKUP_OK},
        // a name that exists without such records keeps the search going
        // and is reported as such
        {"nodata", 1, 0, {"nodata.d1.example", "nodata.d2.example", "nodata"}, HOST_NO_DATA_ERR},
        // the error of the unchanged try wins
        {"nodata.x", 1, 0, {"nodata.x", "nodata.x.d1.example", "nodata.x.d2.example"}, HOST_NO_DATA_ERR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resolver.ndots = c.ndots;
        // Both bits are set again for each case, because the case before may have cleared one.
        resolver.options |= RES_OPT_DNSRCH | RES_OPT_DEFNAMES;
        resolver.options &= ~c.clear;
        uint8_t answer[1024];
        const int n = res_search(c.name, C_IN, T_A, answer, sizeof answer);
        // Reading the names also empties the list, so the next case does not see them.
        EXPECT_EQ(asked(), c.tried);
        EXPECT_EQ(n > 0, c.error == HOST_LOOKUP_OK);
        // The error is compared after a failure only; a success is judged by the length.
        if (n < 0) {
            EXPECT_EQ(host_lookup_error, c.error);
        }
    }
}

TEST_F(Search, AliasFile)
{
    char path[] = "/tmp/pellor-aliasesXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique path is needed, as the file is written through a stream below.
    close(fd);
    {
        // The block closes the stream, so the whole text is in the file before the first lookup
        // reads it.
        std::ofstream f(path);
        // Each line holds an alias and its target, parted by a space or a tab. The third line has
        // neither.
        f << "short a.b.found\nother\tx.y\nstop\nlater never.asked\n";
    }
    setenv("HOSTALIASES", path, 1);
    uint8_t answer[1024];
    // The alias matches without regard to case, and the query goes out for its target.
    EXPECT_GT(res_search("SHORT", C_IN, T_A, answer, sizeof answer), 0);
    EXPECT_EQ(asked(), names{"a.b.found"});
    char alias[64];
    EXPECT_TRUE(HostAlias("other", alias, sizeof alias));
    EXPECT_STREQ(alias, "x.y");
    // a line without white space ends the file
    EXPECT_FALSE(HostAlias("later", alias, sizeof alias));
    resolver.options |= RES_OPT_NOALIASES;
    // The file still lists this alias, so the option alone turns the lookup off.
    EXPECT_FALSE(HostAlias("short", alias, sizeof alias));
    unsetenv("HOSTALIASES");
    unlink(path);
}

TEST_F(Search, NumericNamesAskNothing)
{
    // An address in text form is turned into a record directly, and the empty list of names below
    // proves that no query was sent.
    const host_record* h = host_by_name("10.1.2.3");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "10.1.2.3");
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(asked(), names{});
    h = host_by_name_family("::1", AF_INET6);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_length, 16);
    // with the final dot it is a name
    EXPECT_EQ(host_by_name("10.1.2.3."), nullptr);
    EXPECT_EQ(asked(), names{"10.1.2.3"});
    // 256 does not fit in one byte of an address, so this is no valid numeric form.
    EXPECT_EQ(host_by_name("1.2.3.256"), nullptr);
    EXPECT_EQ(host_lookup_error, HOST_NOT_FOUND_ERR);
    resolver.options |= RES_OPT_INET6;
    h = host_by_name_family("10.1.2.3", AF_INET);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET6);
    EXPECT_EQ(h->h_addr_list[0][10], 0xFF);
    EXPECT_EQ(h->h_addr_list[0][15], 3);
}

// This decoder keeps 34 addresses, one fewer than the lookup tool's own decoder. The 6 left over
// bring one message, not one each, and equal addresses are not merged.
TEST_F(Search, FortyAddressesKeepThirtyFour)
{
    mb b;
    b.question("many.example", T_A);
    for (int i = 1; i <= 40; ++i)
        b.a(mb::answer, "many.example", "10.0.0.1");
    const bytes m = b.done();
    // The message about too many addresses is a debug text on standard output, hence the capture
    // around the call.
    resolver.options |= RES_OPT_DEBUG;
    testing::internal::CaptureStdout();
    const host_record* h = host_answer(m.data(), int(m.size()), "many.example", T_A);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Too many addresses (35)\n");
    ASSERT_NE(h, nullptr);
    int n = 0;
    // The list ends with a null pointer.
    while (h->h_addr_list[n] != nullptr)
        ++n;
    EXPECT_EQ(n, 34);
}

TEST_F(Search, DecoderChecks)
{
    // A pointer answer for another name is logged and left out.
    const bytes wrong_owner = mb()
                                  .question("4.3.2.1.in-addr.arpa", T_PTR)
                                  .name_rr(mb::answer, "5.3.2.1.in-addr.arpa", T_PTR, "host.example")
                                  .done();
    // Emptied so that the check below sees only what this call logs.
    captured_log.clear();
    EXPECT_EQ(host_answer(wrong_owner.data(), int(wrong_owner.size()), "4.3.2.1.in-addr.arpa", T_PTR), nullptr);
    // The one record was left out, so nothing usable remains and the lookup fails.
    EXPECT_EQ(host_lookup_error, HOST_NO_RECOVERY_ERR);
    EXPECT_TRUE(log_has(LOG_NOTICE,
                        "gethostby*.getanswer: asked for \"4.3.2.1.in-addr.arpa\", got "
                        "\"5.3.2.1.in-addr.arpa\""));

    // An alias leads to the canonical name; other types are logged.
    const bytes chain = mb()
                            .question("www.example", T_A)
                            .name_rr(mb::answer, "www.example", T_CNAME, "web.example")
                            .name_rr(mb::answer, "web.example", T_MX, "mx.example")
                            .a(mb::answer, "web.example", "192.0.2.5")
                            .done();
    captured_log.clear();
    // The MX record stands between the alias and the address, so success shows that it is passed
    // over and does not end the decoding.
    const host_record* h = host_answer(chain.data(), int(chain.size()), "www.example", T_A);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "web.example");
    ASSERT_NE(h->h_aliases[0], nullptr);
    EXPECT_STREQ(h->h_aliases[0], "www.example");
    EXPECT_TRUE(log_has(LOG_NOTICE, "asked for \"www.example IN A\", got type \"MX\""));

    // A name that is no host name is refused.
    const bytes bad_name = mb().question("bad_name.example", T_A).a(mb::answer, "bad_name.example", "192.0.2.1").done();
    // The reply has a matching address, so the underscore in the name is the only ground for the
    // refusal.
    EXPECT_EQ(host_answer(bad_name.data(), int(bad_name.size()), "bad_name.example", T_A), nullptr);
}

TEST_F(Search, SortList)
{
    resolver.sort_count = 2;
    resolver.sort_list[0].addr = restest::addr_of("10.2.0.0");
    resolver.sort_list[0].mask = restest::addr_of("255.255.0.0").s_addr;
    resolver.sort_list[1].addr = restest::addr_of("10.1.0.0");
    resolver.sort_list[1].mask = restest::addr_of("255.255.0.0").s_addr;
    const bytes m = mb()
                        .question("h.example", T_A)
                        .a(mb::answer, "h.example", "192.0.2.1")
                        .a(mb::answer, "h.example", "10.1.0.1")
                        .a(mb::answer, "h.example", "10.2.0.1")
                        .a(mb::answer, "h.example", "10.1.0.2")
                        .done();
    const host_record* h = host_answer(m.data(), int(m.size()), "h.example", T_A);
    ASSERT_NE(h, nullptr);
    std::vector<std::string> order;
    for (int i = 0; h->h_addr_list[i] != nullptr; ++i) {
        in_addr a;
        std::memcpy(&a, h->h_addr_list[i], 4);
        order.push_back(restest::addr_text(a));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"10.2.0.1", "10.1.0.1", "10.1.0.2", "192.0.2.1"}));
}

TEST_F(Search, HostsFile)
{
    // The hosts path is fixed on first use in a process; no other test of
    // this program reads the hosts file.
    char dir[] = "/tmp/pellor-winXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The lookup finds the hosts file at this path below the windir directory.
    const std::string etc = std::string(dir) + "/SYSTEM32/DRIVERS/ETC";
    ASSERT_EQ(system(("mkdir -p " + etc).c_str()), 0);
    {
        std::ofstream f(etc + "/HOSTS");
        // The name ns stands on three lines, so each lookup has to choose by address: the first
        // has no valid address, the second is IPv6 and the third IPv4.
        f << "# hosts\n"
             "bad-address ns\n"
             "2001:db8::1 ns6.local ns\n"
             "192.0.2.44 ns.local ns # comment\n"
             "192.0.2.45 other.local\n";
    }
    // Must be set before the first lookup, which fixes the path.
    setenv("windir", dir, 1);
    // The name matches without regard to case, as an alias here. The first name on the line
    // becomes h_name.
    const host_record* h = hosts_file_lookup("NS", AF_INET);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "ns.local");
    ASSERT_NE(h->h_aliases[0], nullptr);
    EXPECT_STREQ(h->h_aliases[0], "ns");
    // The text after the # is not taken as a further alias.
    EXPECT_EQ(h->h_aliases[1], nullptr);
    EXPECT_EQ(h->h_addr_list[0][3], 44);
    h = hosts_file_lookup("ns", AF_INET6);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "ns6.local");
    EXPECT_EQ(hosts_file_lookup("comment", AF_INET), nullptr);
    EXPECT_EQ(host_lookup_error, HOST_NOT_FOUND_ERR);
    unsetenv("windir");
    ASSERT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}

}  // namespace
