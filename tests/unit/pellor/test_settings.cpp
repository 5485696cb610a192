// The settings: the keyword prefix table, the search-list rules, the
// listing, and the dotted-address and strip helpers.
#include "pellor_test_util.h"

#include <cstring>
#include <functional>

namespace {

using namespace pellortest;

// Fixture for the settings tests. They change the global resolver state through ApplySetting or
// the search-list functions, then read it back through opt() and search_list().
class Settings : public EngineTest {};

bool opt(uint32_t bit) { return (resolver.options & bit) != 0; }

std::vector<std::string> search_list()
{
    std::vector<std::string> out;
    // The array ends at a null pointer, not at a stored count, so this also relies on each rebuild
    // putting the terminator in the right place.
    for (char** p = resolver.search_list; *p != nullptr; ++p)
        out.emplace_back(*p);
    return out;
}

// One row of PrefixTable: an optional setting to prepare the state, the setting under test, and
// the three things to check afterwards, namely the return code, the error text and the resulting
// state.
struct setting_case {
    const char* before;  // applied first (null: nothing)
    const char* text;
    int result;
    const char* err;  // what standard error receives
    std::function<bool()> holds;
};

TEST_F(Settings, PrefixTable)
{
    // The rows show that a keyword may be cut short ("d", "deb") and that letters after a known
    // prefix are tolerated ("dx"). A bad value is not an error by return code: "q=BOGUS", "ret=x",
    // "ti=-1" and "port=70000" all return 0 and leave the earlier value alone. Only an unknown or
    // empty option gives LOOKUP_ERROR. Clearing d2 leaves debug on, while clearing debug clears
    // both.
    const setting_case cases[] = {
        {nullptr, "debug", 0, "", [] { return opt(RES_OPT_DEBUG) && !opt(PELLOR_OPT_DEBUG2); }},
        {nullptr, "d", 0, "", [] { return opt(RES_OPT_DEBUG); }},
        {nullptr, "deb", 0, "", [] { return opt(RES_OPT_DEBUG); }},
        {nullptr, "dx", 0, "", [] { return opt(RES_OPT_DEBUG); }},
        {nullptr, "d2", 0, "", [] { return opt(RES_OPT_DEBUG) && opt(PELLOR_OPT_DEBUG2); }},
        {"d2", "nod2", 0, "", [] { return opt(RES_OPT_DEBUG) && !opt(PELLOR_OPT_DEBUG2); }},
        {"d2", "nodebug", 0, "", [] { return !opt(RES_OPT_DEBUG) && !opt(PELLOR_OPT_DEBUG2); }},
        {nullptr, "domain=x.y.z", 0, "",
         [] { return std::strcmp(resolver.default_domain, "x.y.z") == 0 &&
                     search_list() == std::vector<std::string>{"x.y.z", "y.z"}; }},
        {nullptr, "do=solo rest", 0, "", [] { return std::strcmp(resolver.default_domain, "solo") == 0; }},
        {nullptr, "q=MX", 0, "", [] { return query_type == T_MX; }},
        {nullptr, "querytype=MX", 0, "", [] { return query_type == T_MX; }},
        {nullptr, "type=mx", 0, "", [] { return query_type == T_MX; }},
        {"q=NS", "q=BOGUS", 0, "unknown query type: BOGUS\n", [] { return query_type == T_NS; }},
        {nullptr, "class=hesiod", 0, "", [] { return query_class == C_HS; }},
        {nullptr, "cl=CHAOS", 0, "", [] { return query_class == C_CHAOS; }},
        {"cl=ANY", "cl=x", 0, "unknown query class: x\n", [] { return query_class == C_ANY; }},
        {"norec", "recurse", 0, "", [] { return opt(RES_OPT_RECURSE); }},
        {nullptr, "norecurse", 0, "", [] { return !opt(RES_OPT_RECURSE); }},
        {nullptr, "retry=2", 0, "", [] { return resolver.retry_count == 2 && opt(RES_OPT_RECURSE); }},
        {nullptr, "ret=x", 0, "", [] { return resolver.retry_count == 4; }},
        {nullptr, "ti=-1", 0, "", [] { return resolver.retrans_time == 5; }},
        {nullptr, "ti=0", 0, "", [] { return resolver.retrans_time == 0; }},
        {nullptr, "timeout", 0, "", [] { return resolver.retrans_time == 5; }},  // no '=': nothing
        {nullptr, "po=5353", 0, "", [] { return server_port == 5353; }},
        {nullptr, "port=70000", 0, "", [] { return server_port == 53; }},
        {nullptr, "root=r.example", 0, "", [] { return std::strcmp(root_server_name, "r.example") == 0; }},
        {nullptr, "set debug", 0, "", [] { return opt(RES_OPT_DEBUG); }},
        {nullptr, "  set   vc", 0, "", [] { return opt(RES_OPT_USEVC); }},
        {"vc", "novc", 0, "", [] { return !opt(RES_OPT_USEVC); }},
        {nullptr, "ignoretc", 0, "", [] { return opt(RES_OPT_IGNTC); }},
        {"ig", "noig", 0, "", [] { return !opt(RES_OPT_IGNTC); }},
        {nullptr, "nodefname", 0, "", [] { return !opt(RES_OPT_DEFNAMES); }},
        {"nodef", "defname", 0, "", [] { return opt(RES_OPT_DEFNAMES); }},
        {nullptr, "nosearch", 0, "", [] { return !opt(RES_OPT_DNSRCH); }},
        {"nosea", "search", 0, "", [] { return opt(RES_OPT_DNSRCH); }},
        // "set" needs its blank to be stripped; "sea" differs in the third letter
        {nullptr, "setdebug", LOOKUP_ERROR, "*** Invalid option: setdebug\n", [] { return !opt(RES_OPT_DEBUG); }},
        {nullptr, "set", LOOKUP_ERROR, "*** Invalid option: set\n", [] { return true; }},
        {nullptr, "set  ", LOOKUP_ERROR, "*** Invalid set command\n", [] { return true; }},
        {nullptr, "", LOOKUP_ERROR, "*** Invalid set command\n", [] { return true; }},
        {nullptr, "set bogus=1", LOOKUP_ERROR, "*** Invalid option: bogus=1\n", [] { return true; }},
        {nullptr, "al", LOOKUP_ERROR, "*** Invalid option: al\n", [] { return true; }},
    };
    for (const setting_case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each row starts from default settings, so rows such as "ret=x" can expect the defaults
        // of 4 tries, 5 seconds and port 53, and the order of rows does not matter.
        ASSERT_EQ(restest::init_from_text(""), 0);
        pellor_state_reset();
        // Set after the reset, so the row writes to the fixture's stream whatever the reset did to
        // it.
        result_stream = out_;
        if (c.before != nullptr) {
            ASSERT_EQ(ApplySetting(c.before), 0);
        }
        // Capture starts after the preparing setting, so err covers the tested text alone.
        testing::internal::CaptureStderr();
        const int r = ApplySetting(c.text);
        // Reading the text also ends the capture, which must happen before the next row starts
        // another one.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(r, c.result);
        EXPECT_TRUE(c.holds());
    }
}

TEST_F(Settings, Nod2SaysDebugStaysOn)
{
    // The message appears even though d2 was not switched on beforehand.
    ASSERT_EQ(ApplySetting("nod2"), 0);
    EXPECT_EQ(output(), "d2 mode disabled; still in debug mode\n");
}

TEST_F(Settings, RebuildSearchFromDomain)
{
    // Each further entry drops the leading label, and a parent needs at least two labels, so "a.b"
    // gets no "b". The list stops at three entries: "a.b.c.d.e" ends at "c.d.e" although "d.e"
    // would still have two labels.
    const struct {
        const char* domain;
        std::vector<std::string> list;
    } cases[] = {
        {"a.b.c.d", {"a.b.c.d", "b.c.d", "c.d"}},
        {"a.b.c.d.e", {"a.b.c.d.e", "b.c.d.e", "c.d.e"}},
        {"a.b.c", {"a.b.c", "b.c"}},
        {"a.b", {"a.b"}},
        {"a", {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        std::snprintf(resolver.default_domain, sizeof resolver.default_domain, "%s", c.domain);
        // Cleared so that the check below proves the rebuild sets the flag itself.
        resolver.options &= ~RES_OPT_INIT;
        RebuildSearchFromDomain();
        EXPECT_EQ(search_list(), c.list);
        EXPECT_TRUE(opt(RES_OPT_INIT));
    }
}

TEST_F(Settings, SetSearchList)
{
    // Slashes separate entries. A doubled or trailing slash adds no entry, but a leading one gives
    // an empty first entry. The seventh name is dropped, a newline ends the text, and a name is
    // cut at 255 characters.
    const struct {
        std::string text;
        std::vector<std::string> list;
    } cases[] = {
        {"x.com/y.com//z.org", {"x.com", "y.com", "z.org"}},
        {"a/b/c/d/e/f/g", {"a", "b", "c", "d", "e", "f"}},
        {"p.q\nr.s", {"p.q"}},
        {"/x", {"", "x"}},
        {"one/", {"one"}},
        {std::string(300, 'a'), {std::string(255, 'a')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Nothing is reset between cases, so a short list after a long one also shows that old
        // entries do not linger: "p.q" alone follows a list of six.
        SetSearchList(c.text.c_str());
        EXPECT_EQ(search_list(), c.list);
        // The first entry doubles as the default domain, even when it is empty.
        EXPECT_EQ(std::string(resolver.default_domain), c.list[0]);
    }
}

TEST_F(Settings, DomainThenSearchList)
{
    ASSERT_EQ(ApplySetting("domain=a.b.c"), 0);
    EXPECT_EQ(search_list(), (std::vector<std::string>{"a.b.c", "b.c"}));
    // An explicit list replaces the one derived from the domain, and takes over the default domain
    // too.
    ASSERT_EQ(ApplySetting("srchlist=p.q"), 0);
    EXPECT_EQ(search_list(), std::vector<std::string>{"p.q"});
    EXPECT_STREQ(resolver.default_domain, "p.q");
}

TEST_F(Settings, ListingGoesToTheResultList)
{
    // Static so that the hook below can write to it without a capture; it outlives the test, hence
    // the clear().
    static std::string listed;
    listed.clear();
    result_list_hook = [](const char* text) { listed = text; };
    default_server.name = "ns.example";
    default_server.addresses.push_back(restest::net_addr_of("192.0.2.53"));
    SetSearchList("a.example/b.example");
    ASSERT_EQ(ApplySetting("set all"), 0);
    // The output splits in two: the server heading goes to the result stream, while the settings
    // text goes to the hook as one string.
    EXPECT_EQ(output(), "Default Server:  ns.example\nAddress:  192.0.2.53\n\n");
    EXPECT_EQ(listed,
              "Set options:\n"
              "  nodebug  \t  defname\t  search\t  recurse\n"
              "  nod2\t\t  novc\t\t  noignoretc\t  port=53\n"
              "  edns\t\t  bufsize=1232\n"
              "  querytype=A\t  class=IN\t  timeout=5\t  retry=4\n"
              "  root=a.root-servers.net\n"
              "  domain=a.example\n"
              "  srchlist=a.example/b.example\n\n");
    // Without a result list the listing is not shown.
    result_list_hook = nullptr;
    listed.clear();
    ListSettings();
    EXPECT_EQ(listed, "");
}

TEST_F(Settings, DottedAddresses)
{
    const struct {
        const char* text;
        bool dotted;
        const char* ptr;
    } cases[] = {
        {"1.2.3.4", true, "4.3.2.1.in-addr.arpa."},
        {"10.1", true, "1.0.0.10.in-addr.arpa."},
        {"1.2.3.4.", false, "1.2.3.4."},
        {"1.2.3.256", false, "1.2.3.256"},
        {"a.2.3.4", false, "a.2.3.4"},
        {"1.2.3.4x", false, "1.2.3.4x"},
        {"host", false, "host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsDottedAddress(c.text, nullptr), c.dotted);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.text);
        // Rewrites the buffer in place, and must leave text that is not an address exactly as it
        // was.
        AddressToPtrName(buf, sizeof buf);
        EXPECT_STREQ(buf, c.ptr);
    }
}

TEST(StripDomain, Table)
{
    // The domain is removed only at a label boundary, so "xexample.com" stays, and only if
    // something remains before it, so "example.com" stays as well. Letter case is ignored in the
    // comparison but kept in the result. A final dot on the name prevents the match, and an empty
    // domain strips nothing.
    const struct {
        const char* name;
        const char* domain;
        bool stripped;
        const char* after;
    } cases[] = {
        {"host1.example.com", "example.com", true, "host1"},
        {"HOST1.Example.COM", "example.com", true, "HOST1"},
        {"a.b.example.com", "example.com", true, "a.b"},
        {"example.com", "example.com", false, "example.com"},
        {"xexample.com", "example.com", false, "xexample.com"},
        {"host.example.com.", "example.com", false, "host.example.com."},
        {"host.example.com", "", false, "host.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.name);
        EXPECT_EQ(StripDomain(buf, c.domain), c.stripped);
        EXPECT_STREQ(buf, c.after);
    }
}

TEST(QueryLine, Classify)
{
    EXPECT_EQ(ClassifyQueryLine("ls -t MX example.com"), QueryLineKind::list_by_type);
    // The option needs something after it but not a type and a name both; "ls -t" with nothing
    // more is a plain list.
    EXPECT_EQ(ClassifyQueryLine("ls -t example.com"), QueryLineKind::list_by_type);
    EXPECT_EQ(ClassifyQueryLine("ls -d example.com"), QueryLineKind::list);
    EXPECT_EQ(ClassifyQueryLine("ls -t"), QueryLineKind::list);
    EXPECT_EQ(ClassifyQueryLine("ls example.com"), QueryLineKind::list);
    EXPECT_EQ(ClassifyQueryLine("finger bob"), QueryLineKind::finger);
    // Without an argument "finger" is looked up as a name, and so is a word that merely begins
    // with "ls".
    EXPECT_EQ(ClassifyQueryLine("finger"), QueryLineKind::lookup);
    EXPECT_EQ(ClassifyQueryLine("lsx example.com"), QueryLineKind::lookup);
}

}  // namespace
