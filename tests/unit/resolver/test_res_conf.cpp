// Resolver configuration: file lines, LOCALDOMAIN, RES_OPTIONS, defaults.
#include "res_test_util.h"

#include "compat/paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include <vector>

namespace {

using namespace restest;

// Checks how configuration text, environment variables and files end up in the process-wide
// resolver state, and how the address parsers judge text. Three small readers turn the raw arrays
// of that state into strings, so that a test compares a whole list at once. Tests on configuration
// share a fixture that clears the environment on both sides of a test and resets the resolver
// afterwards, because both outlive a single test. Text cases go through init_from_text, while file
// cases reset the state and let the resolver open a path. The address tests need no resolver state
// and stand outside the fixture.
std::vector<std::string> servers()
{
    std::vector<std::string> v;
    for (int i = 0; i < resolver.server_count; ++i) {
        // The endpoint form covers IPv4 and IPv6 slots alike. No brackets are added, so ::1 with
        // port 53 reads "::1:53" in the expected lists.
        const net_endpoint e = na_sockaddr_endpoint(resolver.servers[i]);
        v.push_back(addr_text(e.addr) + ":" + std::to_string(e.port));
    }
    return v;
}

std::vector<std::string> search()
{
    std::vector<std::string> v;
    // The search list has no count; a null pointer ends it.
    for (char** p = resolver.search_list; *p != nullptr; ++p)
        v.push_back(*p);
    return v;
}

std::vector<std::string> sortlist()
{
    std::vector<std::string> v;
    for (int i = 0; i < resolver.sort_count; ++i) {
        // The stored mask is a bare network-order number, so it is wrapped in an in_addr to be
        // printed like an address.
        in_addr m{};
        m.s_addr = resolver.sort_list[i].mask;
        v.push_back(addr_text(resolver.sort_list[i].addr) + "/" + addr_text(m));
    }
    return v;
}

// Tests set environment variables and do not unset them themselves; they leave that to clear_env
// here. TearDown also resets the resolver, so no server or option set by one test reaches the
// next.
class ResConf : public ::testing::Test {
protected:
    void SetUp() override { clear_env(); }
    void TearDown() override
    {
        clear_env();
        resolver_reset();
    }
};

TEST_F(ResConf, Defaults)
{
    ASSERT_EQ(init_from_text(""), 0);
    EXPECT_EQ(resolver.retrans_time, 5);
    EXPECT_EQ(resolver.retry_count, 4);
    EXPECT_EQ(resolver.options, RES_OPT_INIT | 0x2C0u);
    EXPECT_EQ(servers(), std::vector<std::string>{"0.0.0.0:53"});
    EXPECT_EQ(resolver.ndots, 1);
    EXPECT_EQ(resolver.sort_count, 0);
    // Without a domain line the default domain comes from the host name.
    char host[256] = {};
    // Passing one byte less than the array keeps the last zero byte untouched, so strchr finds an
    // end even if the host name was cut without a terminator.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const char* dot = std::strchr(host, '.');
    // A host named box.example.org gives the domain example.org; a name without a dot gives an
    // empty domain.
    EXPECT_STREQ(resolver.default_domain, dot != nullptr ? dot + 1 : "");
    EXPECT_EQ(search(), std::vector<std::string>{resolver.default_domain});
}

// Values set by the caller survive initialisation when RES_OPT_INIT is already among the options.
// The null stream supplies no configuration lines, so nothing else can change them, and next_id
// stays at 100 as well.
TEST_F(ResConf, SettingsKeptWhenInitSet)
{
    resolver_reset();
    resolver.retrans_time = 2;
    resolver.retry_count = 7;
    resolver.options = RES_OPT_INIT | RES_OPT_USEVC;
    resolver.next_id = 100;
    ASSERT_EQ(resolver_init_stream(nullptr), 0);
    EXPECT_EQ(resolver.retrans_time, 2);
    EXPECT_EQ(resolver.retry_count, 7);
    EXPECT_EQ(resolver.options, RES_OPT_INIT | RES_OPT_USEVC);
    EXPECT_EQ(resolver.next_id, 100);
}

// One row of the table. The marker values let a row check only what it is about; the sort list has
// a flag of its own because an empty vector could also be a wanted result.
struct conf_case {
    const char* what;
    const char* localdomain;  // null: unset
    const char* res_options;  // null: unset
    std::string text;
    std::vector<std::string> servers;  // empty: not checked
    const char* domain;                // null: not checked
    std::vector<std::string> search;   // empty: not checked
    int ndots;                         // -1: not checked
    std::vector<std::string> sort;     // checked when sort_check
    bool sort_check;
};

// Each row is a complete initialisation from its own text and environment. The rows fix the limits
// (three servers, six search names, ten sort entries), the order of precedence (the last domain or
// search line wins, LOCALDOMAIN beats both, RES_OPTIONS is applied after the file) and what is
// skipped without an error, such as a bad address or an indented keyword.
TEST_F(ResConf, Table)
{
    const std::vector<conf_case> cases = {
        {"one nameserver", nullptr, nullptr, "nameserver 10.0.0.1\n", {"10.0.0.1:53"}, nullptr, {}, -1, {}, false},
        {"ipv6 nameservers", nullptr, nullptr,
         "nameserver ::1\nnameserver 2001:DB8::53 # x\nnameserver 2001:db8::/32\n"
         "nameserver 10.0.0.3\n",
         {"::1:53", "2001:db8::53:53", "10.0.0.3:53"},
         nullptr,
         {},
         -1,
         {},
         false},
        {"four nameservers", nullptr, nullptr, "nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\nnameserver 10.0.0.4\n", {"10.0.0.1:53", "10.0.0.2:53", "10.0.0.3:53"}, nullptr, {}, -1, {}, false},
        {"bad address skipped", nullptr, nullptr, "nameserver bogus\nnameserver\t10.0.0.2 # x\nnameserver\n", {"10.0.0.2:53"}, nullptr, {}, -1, {}, false},
        {"keyword needs a blank", nullptr, nullptr, "nameservers 10.0.0.9\nnameserver10.0.0.8\n", {"0.0.0.0:53"}, nullptr, {}, -1, {}, false},
        {"comments", nullptr, nullptr, "# nameserver 1.1.1.1\n; nameserver 2.2.2.2\n  nameserver 3.3.3.3\n", {"0.0.0.0:53"}, nullptr, {}, -1, {}, false},
        {"domain then search", nullptr, nullptr, "domain a.b\nsearch c.d e.f\n", {}, "c.d", {"c.d", "e.f"}, -1, {}, false},
        {"search then domain", nullptr, nullptr, "search c.d e.f\ndomain a.b\n", {}, "a.b", {"a.b"}, -1, {}, false},
        {"domain cut at blank", nullptr, nullptr, "domain\tx.example extra\n", {}, "x.example", {"x.example"}, -1, {}, false},
        {"empty domain ignored", nullptr, nullptr, "domain a.b\ndomain   \n", {}, "a.b", {"a.b"}, -1, {}, false},
        {"crlf line ends", nullptr, nullptr, "domain a.b\r\nnameserver 10.0.0.7\r\n", {"10.0.0.7:53"}, "a.b", {"a.b"}, -1, {}, false},
        {"search keeps six", nullptr, nullptr, "search a b  c\td e f g h\n", {}, "a", {"a", "b", "c", "d", "e", "f"}, -1, {}, false},
        {"LOCALDOMAIN wins", "x.y p.q", nullptr, "domain a.b\nsearch c.d e.f\n", {}, "x.y", {"x.y", "p.q"}, -1, {}, false},
        {"LOCALDOMAIN one word", "x.y", nullptr, "search c.d e.f\n", {}, "x.y", {"x.y"}, -1, {}, false},
        {"options ndots and debug", nullptr, nullptr, "options ndots:3 debug\n", {}, nullptr, {}, 3, {}, false},
        {"ndots capped", nullptr, nullptr, "options ndots:99\n", {}, nullptr, {}, 15, {}, false},
        {"ndots negative keeps low bits", nullptr, nullptr, "options ndots:-2\n", {}, nullptr, {}, 14, {}, false},
        {"RES_OPTIONS after file", nullptr, "ndots:2", "options ndots:4\n", {}, nullptr, {}, 2, {}, false},
        {"sortlist", nullptr, nullptr, "sortlist 130.155.160.0/255.255.240.0 130.155.0.0\n", {}, nullptr, {}, -1, {"130.155.160.0/255.255.240.0", "130.155.0.0/255.255.0.0"}, true},
        {"sortlist masks and stops", nullptr, nullptr, "sortlist bad/255.0.0.0 10.0.0.0&255.255.0.0 192.168.1.0/junk 200.1.1.1 ; 1.2.3.4\n", {}, nullptr, {}, -1, {"10.0.0.0/255.255.0.0", "192.168.1.0/255.255.255.0", "200.1.1.1/255.255.255.0"}, true},
        {"sortlist keeps ten", nullptr, nullptr,
         "sortlist 1.0.0.1 1.0.0.2 1.0.0.3 1.0.0.4 1.0.0.5 1.0.0.6\nsortlist 1.0.0.7 1.0.0.8 1.0.0.9 1.0.0.10 "
         "1.0.0.11\n",
         {},
         nullptr,
         {},
         -1,
         {"1.0.0.1/255.0.0.0", "1.0.0.2/255.0.0.0", "1.0.0.3/255.0.0.0", "1.0.0.4/255.0.0.0", "1.0.0.5/255.0.0.0", "1.0.0.6/255.0.0.0", "1.0.0.7/255.0.0.0", "1.0.0.8/255.0.0.0", "1.0.0.9/255.0.0.0", "1.0.0.10/255.0.0.0"},
         true},
        {"tail of an over-long line is no line", nullptr, nullptr, "#" + std::string(1100, 'x') + "nameserver 9.9.9.9\nnameserver 10.0.0.5\n", {"10.0.0.5:53"}, nullptr, {}, -1, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole table, so each row must clear the environment itself;
        // otherwise the LOCALDOMAIN of one row would decide the domain of the next.
        clear_env();
        if (c.localdomain != nullptr)
            setenv("LOCALDOMAIN", c.localdomain, 1);
        if (c.res_options != nullptr)
            setenv("RES_OPTIONS", c.res_options, 1);
        // A failure here ends the whole table, since the checks below would read a half-built
        // state. Those checks are EXPECTs, so a wrong value in one row still lets the others run.
        ASSERT_EQ(init_from_text(c.text), 0);
        if (!c.servers.empty()) {
            EXPECT_EQ(servers(), c.servers);
        }
        if (c.domain != nullptr) {
            EXPECT_STREQ(resolver.default_domain, c.domain);
        }
        if (!c.search.empty()) {
            EXPECT_EQ(search(), c.search);
        }
        if (c.ndots >= 0) {
            EXPECT_EQ(resolver.ndots, c.ndots);
        }
        if (c.sort_check) {
            EXPECT_EQ(sortlist(), c.sort);
        }
    }
}

TEST_F(ResConf, DebugOption)
{
    // The trace is printed while the options are being parsed, so capturing has to start before
    // initialisation.
    testing::internal::CaptureStdout();
    ASSERT_EQ(init_from_text("options ndots:3 debug\n"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(resolver.options & RES_OPT_DEBUG);
    // The text is passed on with the blank that follows the keyword. Debugging is still off when
    // ndots:3 is read, so no ndots line stands between the heading and the debug line. A heading
    // printed at the moment debug is switched on ends in two dots.
    EXPECT_NE(out.find(";; res_setoptions(\" ndots:3 debug\", \"conf\")..\n;;\tdebug\n"), std::string::npos) << out;

    // The file switches debugging on before RES_OPTIONS is read, so this time the heading comes
    // first, with three dots, and the ndots line follows it.
    setenv("RES_OPTIONS", "inet6 ndots:7", 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(init_from_text("options debug\n"), 0);
    const std::string out2 = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(resolver.options & RES_OPT_INET6);
    EXPECT_NE(out2.find(";; res_setoptions(\"inet6 ndots:7\", \"env\")...\n;;\tndots=7\n"), std::string::npos)
        << out2;
}

TEST_F(ResConf, FileFromEnvironmentAndPath)
{
    char path[] = "/tmp/res_conf_XXXXXX";
    // mkstemp writes the chosen name over the X characters, which is why path is a writable array
    // and not a literal.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "nameserver 10.9.8.7\ndomain env.example\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);

    setenv("ZONOD_RESCONF", path, 1);
    // SetUp has only cleared the environment, so the reset makes sure that what is checked below
    // comes from this initialisation.
    resolver_reset();
    ASSERT_EQ(resolver_init(), 0);
    EXPECT_EQ(servers(), std::vector<std::string>{"10.9.8.7:53"});
    EXPECT_STREQ(resolver.default_domain, "env.example");

    // Without this reset the servers found by the first call could pass for the result of the
    // second.
    resolver_reset();
    ASSERT_EQ(resolver_init_file(path), 0);
    EXPECT_EQ(servers(), std::vector<std::string>{"10.9.8.7:53"});
    unlink(path);

    // A file that cannot be opened is no error: the defaults apply.
    setenv("ZONOD_RESCONF", path, 1);
    // The variable still names the file just removed. The built-in defaults are expected here, so
    // no other file stands in for one that was named explicitly.
    resolver_reset();
    ASSERT_EQ(resolver_init(), 0);
    EXPECT_EQ(servers(), std::vector<std::string>{"0.0.0.0:53"});
    // Any other routine initialises first.
    resolver_reset();
    uint8_t q[512];
    // The state was reset just before and no init function is called, so the INIT bit checked next
    // can only come from res_mkquery itself.
    EXPECT_GT(res_mkquery(0, "a.example", 1, 1, nullptr, 0, nullptr, q, sizeof q), 0);
    EXPECT_TRUE(resolver.options & RES_OPT_INIT);
}

// Accepts one to four parts, where the last part fills all remaining bytes: 10.1 puts 10 in the
// top byte and 1 in the low 24 bits, giving 10.0.0.1. So 1.16777215 is the largest two-part value
// after 1, and 16777216 is one too many. A leading 0x means hexadecimal and a leading 0 octal,
// which makes 010 equal to 8 and 08 invalid. Text after a blank is ignored.
TEST(ResAddr, DottedToAddr)
{
    struct row {
        const char* text;
        const char* want;  // null: rejected
    } rows[] = {
        {"10.1", "10.0.0.1"},
        {"0x7f.1", "127.0.0.1"},
        {"127.0.0.1 x", "127.0.0.1"},
        {"127.0.0.1\tx", "127.0.0.1"},
        {"1.2.3.256", nullptr},
        {"1.2.3.4x", nullptr},
        {"4294967295", "255.255.255.255"},
        {"4294967296", nullptr},
        {"99999999999999999999", nullptr},
        {"010.0.0.1", "8.0.0.1"},
        {"0X0A.0xff.0.1", "10.255.0.1"},
        {"08", nullptr},
        {"", nullptr},
        {"1..2", nullptr},
        {".1", nullptr},
        {"1.2.3.4.5", nullptr},
        {"256.1", nullptr},
        {"1.16777215", "1.255.255.255"},
        {"1.16777216", nullptr},
        {"1.2.65535", "1.2.255.255"},
        {"1.2.65536", nullptr},
        {"1.2.3.", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        in_addr a{};
        const int ok = dotted_to_addr(r.text, &a);
        EXPECT_EQ(ok, r.want != nullptr ? 1 : 0);
        if (r.want != nullptr) {
            EXPECT_EQ(addr_text(a), r.want);
        }
        // A null output pointer turns the call into a pure check, with the same verdict and
        // nothing stored.
        EXPECT_EQ(dotted_to_addr(r.text, nullptr), ok);
    }
}

// Stricter than dotted_to_addr: an IPv4 address needs exactly four decimal parts, with no
// hexadecimal and no trailing blank. Bad text gives 0, while an unknown address family gives -1
// and sets errno.
TEST(ResAddr, TextToAddr)
{
    uint8_t v4[4];
    EXPECT_EQ(text_to_addr(AF_INET, "192.0.2.255", v4), 1);
    EXPECT_EQ(v4[0], 192);
    EXPECT_EQ(v4[3], 255);
    for (const char* bad : {"1.2.3", "1.2.3.4 ", "1.2.3.256", "0x1.2.3.4", "1..2.3", "1.2.3.4.5", ""})
        EXPECT_EQ(text_to_addr(AF_INET, bad, v4), 0) << bad;
    uint8_t v6[16];
    EXPECT_EQ(text_to_addr(AF_INET6, "fe80::1:2", v6), 1);
    EXPECT_EQ(v6[0], 0xfe);
    EXPECT_EQ(v6[15], 2);
    // The dotted tail fills the last four of the sixteen bytes, so its first part, 1, lands in
    // byte 12.
    EXPECT_EQ(text_to_addr(AF_INET6, "::ffff:1.2.3.4", v6), 1);
    EXPECT_EQ(v6[12], 1);
    // A second "::" would leave the number of zero groups on each side undecided, so the text is
    // refused.
    EXPECT_EQ(text_to_addr(AF_INET6, "1::2::3", v6), 0);
    errno = 0;
    EXPECT_EQ(text_to_addr(AF_UNIX, "x", v6), -1);
    EXPECT_EQ(errno, EAFNOSUPPORT);
}

TEST(ResAddr, NetMask)
{
    EXPECT_EQ(addr_text(in_addr{res_net_mask(addr_of("10.1.2.3"))}), "255.0.0.0");
    EXPECT_EQ(addr_text(in_addr{res_net_mask(addr_of("172.16.0.1"))}), "255.255.0.0");
    EXPECT_EQ(addr_text(in_addr{res_net_mask(addr_of("192.168.0.1"))}), "255.255.255.0");
    EXPECT_EQ(addr_text(in_addr{res_net_mask(addr_of("224.0.0.1"))}), "255.255.255.0");
}

}  // namespace

namespace {

TEST_F(ResConf, SystemFileWhenOwnFileMissing)
{
    char dir[] = "/tmp/res_windir_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("windir", dir, 1);
    setenv("ZONOD_SYSTEM_DIR", dir, 1);
    // The path is worked out from the variables, so they must be set before this call.
    setup_compat_paths();
    // Further down the test writes to path_resconf and deletes it, so it stops here unless the
    // path lies under the temporary directory.
    ASSERT_EQ(std::strncmp(path_resconf, dir, std::strlen(dir)), 0) << path_resconf;

    // No file of our own: the system's file is read.
    resolver_reset();
    ASSERT_EQ(resolver_init(), 0);
    const std::vector<std::string> got = servers();
    // Copied into a string of its own, because the reset that follows changes the state it is read
    // from.
    const std::string domain = resolver.default_domain;
    resolver_reset();
    // Comparing with a direct read of the system file keeps the test independent of the host's
    // settings. It holds even where that file is absent, since both calls then end in the
    // defaults.
    ASSERT_EQ(resolver_init_file("/etc/resolv.conf"), 0);
    EXPECT_EQ(got, servers());
    EXPECT_EQ(domain, resolver.default_domain);

    // Our own file, once there, wins.
    FILE* f = std::fopen(path_resconf, "w");
    ASSERT_NE(f, nullptr);
    std::fputs("nameserver 10.4.4.4\n", f);
    std::fclose(f);
    resolver_reset();
    ASSERT_EQ(resolver_init(), 0);
    EXPECT_EQ(servers(), std::vector<std::string>{"10.4.4.4:53"});
    // rmdir removes only an empty directory, so the file has to go first.
    unlink(path_resconf);
    rmdir(dir);
}

}  // namespace
