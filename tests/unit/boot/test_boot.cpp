// The boot file reader: directives, zones, reloads, name checks and access
// lists.
#include <arpa/inet.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <string>

#include "check_names.h"
#include "compat/paths.h"
#include "flags.h"
#include "iflist.h"
#include "load_test_support.h"
#include "master_file.h"
#include "nettab.h"
#include "ns_init.h"
#include "resolver/wire.h"
#include "secure_zone.h"
#include "settings.h"

namespace {

// Loaded as example.test in most tests. It delegates child and carries glue for it, so the tests
// can see whether the NS set at the cut comes from here or from the child zone.
const char* const PARENT =
    "@ SOA ns1 hm 1 7200 1800 1209600 300\n@ NS ns1\nns1 A 127.0.0.1\n"
    "child NS ns.child\nns.child A 127.0.0.2\nwww A 127.0.0.3\n";
// "host" exists only in this file, so finding host.child.example.test tells that the child's own
// data is being served.
const char* const CHILD =
    "@ SOA ns hm 1 7200 1800 1209600 300\n@ NS ns\nns A 127.0.0.2\nhost A 127.0.0.4\n";

// A function that returns a value cannot use ASSERT, so a bad address marks the test as failed and
// the test runs on.
net_addr addr_of(const char* text)
{
    net_addr a;
    if (na_parse(text, &a) != 0)
        ADD_FAILURE() << "not an address: " << text;
    return a;
}

// The result is in network byte order, the form in which the tests compare it with z_addr and with
// the address and mask of a netinfo.
uint32_t ip(const char* text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

// Fixture for tests that read a boot file in a directory of their own. A successful read returns
// its running number, counted in ns_init_loads, and a failed one returns -1; that is why the tests
// expect 1, then 2, then 3 from successive calls of boot().
class Boot : public LoadTest {
protected:
    char cwd_[PATH_TEXT_MAX * 4] = "";
    void SetUp() override
    {
        // The base class goes first because dir_ is used below. Setting the counter to 0 makes the
        // first read of each test return 1.
        LoadTest::SetUp();
        ns_init_loads = 0;
        // The "directory" line that boot() writes changes the working directory of the whole
        // process, so the old one is kept for TearDown.
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        // Set before setup_paths(), so that backup files without a name of their own go to the
        // test's directory.
        setenv("TMPDIR", (dir_ + "/").c_str(), 1);
        setup_paths();
        write_file("db.parent", PARENT);
        write_file("db.child", CHILD);
    }
    void TearDown() override
    {
        // Leave the test's directory before the base class cleans up, so that the next test starts
        // where this one did.
        EXPECT_EQ(chdir(cwd_), 0);
        LoadTest::TearDown();
    }
    // Writes the boot file (with a directory line first) and reads it.
    int boot(const std::string& text)
    {
        std::string p = write_file("ZONOD.BOOT", "directory " + dir_ + "\n" + text);
        return ns_init_boot(p.c_str());
    }
    // Gives the index in zones, or -1 if there is no such zone. Slot 0 belongs to the cache zone
    // with the root hints, so the tests expect an index above 0 for other zones.
    int slot(const char* origin, int type, int cls = C_IN)
    {
        zoneinfo* zp = zone_find(origin, type, cls);
        return zp ? int(zp - zones) : -1;
    }
};

TEST_F(Boot, ZoneLinesOriginsAndClasses)
{
    write_file("db.hs", "@ SOA ns hm 3 7200 1800 1209600 300\n@ NS ns\n");
    write_file("db.x", "@ SOA ns hm 4 7200 1800 1209600 300\n@ NS ns\n");
    write_file("db.root", ". SOA ns1.test. hm.test. 5 7200 1800 1209600 300\n. NS ns1.test.\n");
    write_file("root.hints", ". NS a.root.test.\na.root.test. A 127.0.0.1\n");
    // The directive word is matched without regard to case, and the class follows a slash as a
    // name or a number: /HS, or /3 for CHAOS. "primaryX" still makes an ordinary IN zone.
    ASSERT_EQ(boot("; the zones\n"
                   "primary example.test. db.parent\n"
                   "PRIMARY/HS hs.test db.hs\n"
                   "primaryX x.test db.x ; a comment\n"
                   "primary/3 chaos.test db.x\n"
                   "primary . db.root\n"
                   "cache . root.hints\n"),
              1)
        << log_text();
    EXPECT_TRUE(log_has("line 3: zone \"example.test.\" has trailing dot"));
    EXPECT_FALSE(log_has("zone \".\" has trailing dot"));
    int p = slot("example.test", Z_PRIMARY);
    ASSERT_GT(p, 0);
    EXPECT_TRUE(zones[p].z_flags & ZONE_AUTH);
    EXPECT_TRUE(zones[p].z_flags & ZONE_FOUND);
    EXPECT_STREQ(zones[p].z_source, "db.parent");
    // The SOA says 7200, but a primary has no master to ask, so its refresh time stays 0.
    EXPECT_EQ(zones[p].z_refresh, 0u);
    EXPECT_GT(slot("hs.test", Z_PRIMARY, C_HS), 0);
    EXPECT_GT(slot("x.test", Z_PRIMARY), 0);
    EXPECT_GT(slot("chaos.test", Z_PRIMARY, C_CHAOS), 0);
    // The root as a primary zone gets a slot of its own beside the hints in slot 0, and the hint
    // records go to hint_table, apart from the zone's data.
    int root = slot("", Z_PRIMARY);
    ASSERT_GT(root, 0);
    EXPECT_TRUE(zones[root].z_flags & ZONE_AUTH);
    EXPECT_STREQ(zones[0].z_source, "root.hints");
    EXPECT_EQ(records("a.root.test", T_A, hint_table).size(), 1u);
    EXPECT_TRUE(need_maint);  // primary lines always ask for one maintenance pass
}

TEST_F(Boot, BadLinesAreLoggedAndSkipped)
{
    // Each faulty line costs only itself: the last line still loads its zone and the read as a
    // whole succeeds. An extra word after a cache file is reported, too. Compare
    // FatalLinesStopTheRead, where the read ends at the bad line.
    ASSERT_EQ(boot("frobnicate now\n"
                   "primary\n"
                   "primary example.test\n"
                   "secondary sec.test\n"
                   "cache/hs . root.hints\n"
                   "cache . root.hints extra\n"
                   "primary example.test db.parent\n"),
              1)
        << log_text();
    EXPECT_TRUE(log_has("line 2: unknown directive 'frobnicate'"));
    EXPECT_TRUE(log_has("line 3: missing origin"));
    EXPECT_TRUE(log_has("line 4: missing source file"));
    EXPECT_TRUE(log_has("line 5: missing host address"));
    EXPECT_TRUE(log_has("cache directive with non-IN class is not supported (yet)"));
    EXPECT_TRUE(log_has("line 7: cache refresh ignored"));
    EXPECT_GT(slot("example.test", Z_PRIMARY), 0);
}

TEST_F(Boot, SecondaryMastersAndBackupFiles)
{
    // The backup file sets its own origin, which turns CHILD's relative names into names such as
    // host.sec.test.
    write_file("db.sec", std::string("$ORIGIN sec.test.\n") + CHILD);
    std::string masters;
    for (int i = 1; i <= 17; i++)
        masters += " 127.0.0." + std::to_string(i);
    ASSERT_EQ(boot("secondary sec.test" + masters + " db.sec\n"
                                                    "secondary tmp.test 127.0.0.1\n"
                                                    "stub stub.test 127.0.0.1 db.missing\n"),
              1)
        << log_text();
    int s = slot("sec.test", Z_SECONDARY);
    ASSERT_GT(s, 0);
    EXPECT_EQ(zones[s].z_addrcnt, 15);
    EXPECT_EQ(zones[s].z_addr[0], ip("127.0.0.1"));
    EXPECT_EQ(zones[s].z_addr[14], ip("127.0.0.15"));
    // The backup file alone makes the zone authoritative, with the serial 1 from its SOA, before
    // any master has been asked.
    EXPECT_TRUE(zones[s].z_flags & ZONE_AUTH);
    EXPECT_FALSE(zones[s].z_flags & ZONE_TMP_FILE);
    EXPECT_EQ(zones[s].z_serial, 1u);
    EXPECT_EQ(records("host.sec.test", T_A).size(), 1u);

    int t = slot("tmp.test", Z_SECONDARY);
    ASSERT_GT(t, 0);
    EXPECT_TRUE(zones[t].z_flags & ZONE_TMP_FILE);
    // A secondary without a file gets a temporary one named after the directory, "NsTmp", the
    // process id and a dot. What follows is not checked; rfind() with position 0 tests for the
    // prefix only.
    std::string prefix = std::string(path_tmpdir) + "NsTmp" + std::to_string(getpid()) + ".";
    EXPECT_EQ(std::string(zones[t].z_source).rfind(prefix, 0), 0u) << zones[t].z_source;
    // Nothing has been loaded, so the zone is not authoritative, is due for a check at once and
    // uses 600 seconds in place of the SOA's times it does not have yet.
    EXPECT_FALSE(zones[t].z_flags & ZONE_AUTH);
    EXPECT_EQ(zones[t].z_refresh, 600u);
    EXPECT_LE(zones[t].z_time, time(nullptr));

    // A stub whose file is missing is treated alike: it exists, is not authoritative, and waits
    // 600 seconds between tries.
    int st = slot("stub.test", Z_STUB);
    ASSERT_GT(st, 0);
    EXPECT_EQ(zones[st].z_retry, 600u);
    EXPECT_FALSE(zones[st].z_flags & ZONE_AUTH);
    EXPECT_TRUE(need_maint);

    // A reload keeps the loaded secondary and makes it ask its master now.
    need_maint = false;
    // The next check is moved far ahead, and need_maint cleared above, so that the values tested
    // after the reload can only come from the reload.
    zones[s].z_time = time(nullptr) + 5000;
    reloading = 1;
    ASSERT_EQ(boot("secondary sec.test 127.0.0.1 db.sec\n"), 2);
    EXPECT_EQ(slot("sec.test", Z_SECONDARY), s);
    EXPECT_TRUE(zones[s].z_flags & ZONE_AUTH);
    // The master list is replaced, not added to: 15 addresses before, 1 now. The zone keeps its
    // slot and its data.
    EXPECT_EQ(zones[s].z_addrcnt, 1);
    EXPECT_LE(zones[s].z_time, time(nullptr));
    EXPECT_TRUE(need_maint);
    // A zone that the new boot file no longer names is removed, here together with the stub.
    EXPECT_EQ(slot("tmp.test", Z_SECONDARY), -1);
    EXPECT_TRUE(log_has("Zone \"tmp.test\" was removed"));
}

TEST_F(Boot, ChangedCacheFileReplacesTheHints)
{
    std::string hints = write_file("root.hints", ". NS a.root.test.\na.root.test. A 127.0.0.1\n");
    ASSERT_EQ(boot("cache . root.hints\n"), 1);
    EXPECT_EQ(records("a.root.test", T_A, hint_table).size(), 1u);
    write_file("root.hints", ". NS b.root.test.\nb.root.test. A 127.0.0.2\n");
    // Both writes may fall into the same second, which would leave the modification time unchanged
    // and the file looking up to date. Ten seconds past the recorded time makes the change
    // visible.
    utimbuf later{zones[0].z_ftime + 10, zones[0].z_ftime + 10};
    ASSERT_EQ(utime(hints.c_str(), &later), 0);
    reloading = 1;
    ASSERT_EQ(boot("cache . root.hints\n"), 2);
    // The old hints must be gone, not merged with the new: one NS record at the root, and nothing
    // left under the old server's name.
    EXPECT_TRUE(records("a.root.test", T_A, hint_table).empty());
    EXPECT_EQ(records("b.root.test", T_A, hint_table).size(), 1u);
    EXPECT_EQ(records("", T_NS, hint_table).size(), 1u);
}

TEST_F(Boot, SettingsAndAddressLists)
{
    ASSERT_EQ(boot("forwarders 127.0.0.2 127.0.0.3 bogus 127.0.0.4\n"
                   "limit transfers-in 2k\n"
                   "limit transfers-per-ns 3\n"
                   "limit stats-addresses 500\n"
                   "limit tcp-queue 1m\n"
                   "limit tcp-write-timeout 30\n"
                   "limit maint-interval 5\n"
                   "limit transfer-time 1k\n"
                   "limit files 10\n"
                   "options query-log fake-iquery forward-only no-fetch-glue\n"
                   "slave\n"
                   "check-names response fail\n"
                   "xfrnets 10.1.2.3 127.0.0.0&255.0.0.0 127.1.2.3 bad 10.0.0.0&bad\n"
                   "bogusns 127.0.0.9\n"
                   "sortlist 127.0.0.0&255.255.255.0\n"),
              1)
        << log_text();
    // The loop both checks and counts the list. Three entries show that "bogus" was skipped
    // without losing the address after it.
    int n = 0;
    for (fwdinfo* f = fwdtab; f; f = f->next, n++) {
        EXPECT_EQ(f->fwdaddr.sa.sa_family, AF_INET);
        EXPECT_EQ(f->fwdaddr.sin.sin_port, ns_port);
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(fwdtab->fwdaddr.sin.sin_addr.s_addr, ip("127.0.0.2"));
    // 20 for three forwarders here, and 1 for 61 of them in ForwarderRetryAndLimitScales; both fit
    // 60 divided by the count, with 1 as the least value.
    EXPECT_EQ(forward_only_retry, 20);
    EXPECT_TRUE(log_has("'bogus' (ignored, NOT dotted quad)"));
    // The scale letters are powers of 1024: 2k is 2 * 1024 = 2048, and 1m is 1024 * 1024.
    EXPECT_EQ(transfers_in_limit, 2048);
    EXPECT_EQ(transfers_per_ns_limit, 3);
    EXPECT_EQ(stats_address_limit, 500);
    EXPECT_EQ(tcp_queue_limit, 1024 * 1024);
    EXPECT_EQ(tcp_write_timeout, 30);
    EXPECT_EQ(maint_interval, 5);
    EXPECT_EQ(xfer_time_limit, 1024);
    // Limits are globals that a reload does not reset, so they are set back by hand here;
    // otherwise the small values would reach later tests in the same process.
    stats_address_limit = 10000;
    tcp_queue_limit = 256 * 1024;
    tcp_write_timeout = 10;
    maint_interval = 1;
    xfer_time_limit = 7200;
    EXPECT_TRUE(log_has("warning: unimplemented limit in bootfile: \"files\""));
    EXPECT_EQ(query_log, 1);
    EXPECT_EQ(fake_iquery, 1);
    EXPECT_EQ(no_fetch_glue, 1);
    EXPECT_EQ(no_recursion, 0);
    // Both "options forward-only" and "slave" ask for this, and the value expected after the two
    // of them is 2, not 1.
    EXPECT_EQ(forward_only, 2);
    EXPECT_EQ(check_names_severity[response_trans], severity_fail);
    EXPECT_TRUE(log_has("check-names response fail"));

    ASSERT_NE(xfrnets, nullptr);
    EXPECT_EQ(xfrnets->addr, ip("10.0.0.0"));
    EXPECT_EQ(xfrnets->mask, ip("255.0.0.0"));
    ASSERT_NE(xfrnets->next, nullptr);
    EXPECT_EQ(xfrnets->next->addr, ip("127.0.0.0"));
    EXPECT_EQ(xfrnets->next->next, nullptr);  // 127.1.2.3 already matched
    EXPECT_TRUE(log_has("xfrnets element (10.1.2.3) mask problem (10.0.0.0)"));
    EXPECT_TRUE(log_has("xfrnets contains bogus element (bad)"));
    EXPECT_TRUE(log_has("xfrnets element 10.0.0.0 has bad mask (bad)"));
    ASSERT_NE(boglist, nullptr);
    // A bare address on a bogusns line means one host, so its mask is all ones, where xfrnets
    // would use the class mask.
    EXPECT_EQ(boglist->mask, 0xFFFFFFFFu);
    ASSERT_EQ(sortlist_count, 1);
    // The sort list points at elements that are linked into nettab as well. The two share the same
    // objects, so clearing the sort list must also unlink them from nettab, which is checked after
    // the reload.
    bool in_nettab = false;
    for (netinfo* ni = nettab; ni; ni = ni->next)
        in_nettab = in_nettab || ni == sortlist_elems[0];
    EXPECT_TRUE(in_nettab);

    // A reload empties the lists, resets forward_only and the name checks,
    // and keeps the limits.
    netinfo* old_sort = sortlist_elems[0];
    reloading = 1;
    ASSERT_EQ(boot("primary example.test db.parent\n"), 2);
    EXPECT_EQ(fwdtab, nullptr);
    EXPECT_EQ(xfrnets, nullptr);
    EXPECT_EQ(boglist, nullptr);
    EXPECT_EQ(sortlist_count, 0);
    // Only the address of the old element is compared. It must not be read through any more, since
    // the reload has dropped it.
    for (netinfo* ni = nettab; ni; ni = ni->next)
        EXPECT_NE(ni, old_sort);
    EXPECT_EQ(forward_only, 0);
    EXPECT_EQ(check_names_severity[response_trans], severity_ignore);
    EXPECT_EQ(transfers_in_limit, 2048);
    // Options such as query-log outlast a reload, in contrast to forward_only and the name checks.
    EXPECT_EQ(query_log, 1);
}

TEST_F(Boot, ForwarderRetryAndLimitScales)
{
    std::string many;
    for (int i = 1; i <= 61; i++)
        many += " 127.0.1." + std::to_string(i);
    ASSERT_EQ(boot("forwarders" + many + "\nmax-fetch 7\n"), 1);
    EXPECT_EQ(forward_only_retry, 1);
    // max-fetch is another way to set the limit that "limit transfers-in" sets.
    EXPECT_EQ(transfers_in_limit, 7);

    struct scale_case {
        const char* word;
        int value;
    };
    // A letter of either case scales the number: 3M is 3 * 1048576, and 1g is 1073741824, which
    // still fits an int. 9g would be 9663676416 and is held at the largest int, 2147483647.
    const scale_case cases[] = {{"5", 5}, {"2k", 2048}, {"3M", 3 << 20}, {"1g", 1 << 30}, {"9g", 2147483647}};
    for (const scale_case& c : cases) {
        // The loop reads many boot files in one test, so the result is compared with the counter
        // itself and not with a fixed number.
        ASSERT_EQ(boot(std::string("limit transfers-per-ns ") + c.word + "\n"), ns_init_loads);
        EXPECT_EQ(transfers_per_ns_limit, c.value) << c.word;
    }
}

TEST_F(Boot, FatalLinesStopTheRead)
{
    struct fatal_case {
        const char* line;
        const char* logged;
    };
    // Each of these lines is followed by a good primary line. That zone must not exist afterwards,
    // which shows that the read ended at the bad line.
    const fatal_case cases[] = {
        {"limit bogus 1\n", "error: unrecognized limit in bootfile: \"bogus\""},
        {"options query-log nope\n", "error: unrecognized option in bootfile: \"nope\""},
        {"check-names tertiary warn\n", "error: unrecognized transport type in bootfile: \"tertiary\""},
        {"check-names primary loud\n", "error: unrecognized severity type in bootfile: \"loud\""},
        {"directory /nonexistent/zonod\n", "directory /nonexistent/zonod: error code = "},
    };
    for (const fatal_case& c : cases) {
        // SetUp and TearDown are called by hand to give each row a fresh directory, log and set of
        // zones. The SetUp after the loop is paired with the TearDown that the framework runs at
        // the end.
        SetUp();
        EXPECT_EQ(boot(std::string(c.line) + "primary example.test db.parent\n"), -1) << c.line;
        EXPECT_TRUE(log_has(c.logged)) << c.line << log_text();
        EXPECT_EQ(slot("example.test", Z_PRIMARY), -1) << c.line;  // the read stopped
        TearDown();
    }
    SetUp();
    // A boot file that cannot be opened is reported and returned as -1 here; the next test shows
    // that ns_init() ends the process in the same case.
    EXPECT_EQ(ns_init_boot(path("NONE.BOOT").c_str()), -1);
    EXPECT_TRUE(log_has(path("NONE.BOOT") + ": error code = "));
}

TEST_F(Boot, UnreadableBootFileEndsTheProcess)
{
    std::string missing = path("NONE.BOOT");
    // EXPECT_EXIT runs the call in a child process, so the exit with status 1 does not end the
    // test program.
    EXPECT_EXIT(ns_init(missing.c_str()), ::testing::ExitedWithCode(1), "");
}

TEST_F(Boot, IncludeFilesAndIncludeCycles)
{
    // Two cycles are set up: inc.boot includes itself directly, and again by way of second.boot
    // while it is still being read. A missing include in between is logged and does not stop the
    // lines after it.
    write_file("inc.boot",
               "primary example.test db.parent\ninclude inc.boot\ninclude missing.boot\n"
               "include second.boot\n");
    write_file("second.boot", "include inc.boot\nprimary child.example.test db.child\n");
    // Included files count as part of one read, so the result is 1 and not the number of files
    // opened.
    ASSERT_EQ(boot("include inc.boot\nprimary x.example.test db.child\n"), 1) << log_text();
    EXPECT_GT(slot("example.test", Z_PRIMARY), 0);
    EXPECT_GT(slot("child.example.test", Z_PRIMARY), 0);
    EXPECT_GT(slot("x.example.test", Z_PRIMARY), 0);  // the outer file goes on
    EXPECT_TRUE(log_has("inc.boot: included from itself, skipped"));
    EXPECT_TRUE(log_has("missing.boot: error code = "));
}

TEST_F(Boot, RemovedChildZoneBringsBackTheParentDelegation)
{
    ASSERT_EQ(boot("primary example.test db.parent\nprimary child.example.test db.child\n"), 1)
        << log_text();
    int parent = slot("example.test", Z_PRIMARY);
    int child = slot("child.example.test", Z_PRIMARY);
    ASSERT_GT(parent, 0);
    ASSERT_GT(child, 0);
    // Both zones have NS records at the cut. While the child is loaded only its own one is there,
    // and d_zone tells which zone a record came from.
    auto ns = records("child.example.test", T_NS);
    ASSERT_EQ(ns.size(), 1u);
    EXPECT_EQ(ns[0]->d_zone, child);

    reloading = 1;
    // db.parent has not changed since it was loaded, yet its delegation must be back afterwards,
    // so the usual "file is up to date" shortcut cannot be all that happens to the parent.
    ASSERT_EQ(boot("primary example.test db.parent\n"), 2) << log_text();
    EXPECT_TRUE(log_has("Zone \"child.example.test\" was removed"));
    EXPECT_EQ(zones[child].z_type, Z_NIL);
    EXPECT_EQ(slot("child.example.test", Z_PRIMARY), -1);
    // The records are looked up again after each reload, because the pointers from before may
    // belong to data that was dropped.
    ns = records("child.example.test", T_NS);
    ASSERT_EQ(ns.size(), 1u);
    EXPECT_EQ(ns[0]->d_zone, parent);
    EXPECT_TRUE(records("host.child.example.test", T_A).empty());
    EXPECT_TRUE(zones[parent].z_flags & ZONE_AUTH);

    // The next new zone takes the free slot.
    write_file("db.new", "@ SOA ns hm 1 7200 1800 1209600 300\n@ NS ns\n");
    // Z_NIL marks the slot as free, and the new zone is given that index instead of one at the
    // end.
    ASSERT_EQ(boot("primary example.test db.parent\nprimary new.test db.new\n"), 3);
    EXPECT_EQ(slot("new.test", Z_PRIMARY), child);
}

TEST_F(Boot, RejectedZoneServesNothingAtStartAndOnReload)
{
    // At start: a child with an error serves nothing, and the parent's
    // delegation is there for its names.
    const std::string bad_child = std::string(CHILD) + "bad MX 65536 ns\n";
    // An MX preference has 16 bits, so 65536 is one above the largest value, 65535. The bad line
    // comes last, which checks that the good records before it do not stay behind.
    write_file("db.child", bad_child);
    // A rejected zone is no error of the boot file: the read still returns 1, and the zone keeps
    // its slot without ZONE_AUTH.
    ASSERT_EQ(boot("primary example.test db.parent\nprimary child.example.test db.child\n"), 1);
    int parent = slot("example.test", Z_PRIMARY);
    int child = slot("child.example.test", Z_PRIMARY);
    EXPECT_TRUE(log_has("primary zone \"child.example.test\" rejected due to errors"));
    EXPECT_FALSE(zones[child].z_flags & ZONE_AUTH);
    EXPECT_TRUE(records("host.child.example.test", T_A).empty());
    EXPECT_TRUE(records("child.example.test", T_SOA).empty());
    auto ns = records("child.example.test", T_NS);
    ASSERT_EQ(ns.size(), 1u);
    EXPECT_EQ(ns[0]->d_zone, parent);

    // Mended, it loads on the next reload and takes its names back.
    std::string file = path("db.child");
    write_file("db.child", CHILD);
    // The new time must differ from the one the rejected file had. Both files were written moments
    // apart, so ten seconds past the parent's time is enough.
    utimbuf later{zones[parent].z_ftime + 10, zones[parent].z_ftime + 10};
    ASSERT_EQ(utime(file.c_str(), &later), 0);
    reloading = 1;
    ASSERT_EQ(boot("primary example.test db.parent\nprimary child.example.test db.child\n"), 2);
    EXPECT_TRUE(zones[child].z_flags & ZONE_AUTH);
    EXPECT_EQ(records("host.child.example.test", T_A).size(), 1u);
    ns = records("child.example.test", T_NS);
    ASSERT_EQ(ns.size(), 1u);
    EXPECT_EQ(ns[0]->d_zone, child);

    // Broken again: the reload drops all of it, the parent's delegation
    // comes back.
    write_file("db.child", bad_child);
    // Writing the file set its time back to the present, so it is moved ten seconds past the
    // previous step to make it newer than the version that was loaded.
    utimbuf later2{later.modtime + 10, later.modtime + 10};
    ASSERT_EQ(utime(file.c_str(), &later2), 0);
    ASSERT_EQ(boot("primary example.test db.parent\nprimary child.example.test db.child\n"), 3);
    EXPECT_FALSE(zones[child].z_flags & ZONE_AUTH);
    EXPECT_TRUE(records("host.child.example.test", T_A).empty());
    ns = records("child.example.test", T_NS);
    ASSERT_EQ(ns.size(), 1u);
    EXPECT_EQ(ns[0]->d_zone, parent);
    // The child's failure must not harm the parent: it stays authoritative, and its own records
    // are there once, neither lost nor doubled.
    EXPECT_TRUE(zones[parent].z_flags & ZONE_AUTH);
    EXPECT_EQ(records("www.example.test", T_A).size(), 1u);

    // A zone file that went away leaves nothing either.
    ASSERT_EQ(unlink(file.c_str()), 0);
    // A missing zone file has the same effect as a faulty one: the read succeeds, the child serves
    // nothing and one NS record remains at the cut.
    ASSERT_EQ(boot("primary example.test db.parent\nprimary child.example.test db.child\n"), 4);
    EXPECT_TRUE(records("host.child.example.test", T_A).empty());
    EXPECT_EQ(records("child.example.test", T_NS).size(), 1u);
}

TEST_F(Boot, UnchangedFilesAreNotReloadedChangedOnesAre)
{
    // The second line for the same zone is reported and changes nothing else; the zone is loaded
    // from the first.
    ASSERT_EQ(boot("primary example.test db.parent\nprimary example.test db.parent\n"), 1);
    EXPECT_TRUE(log_has("Zone \"example.test\" declared more than once"));
    int p = slot("example.test", Z_PRIMARY);

    // New text with the old modification time: taken as up to date.
    std::string file = path("db.parent");
    // The recorded time of the file, not its content, decides about a reload. The new text is
    // therefore given exactly the old time first and must go unnoticed.
    time_t old = zones[p].z_ftime;
    write_file("db.parent", std::string(PARENT) + "added A 127.0.0.9\n");
    utimbuf same{old, old};
    ASSERT_EQ(utime(file.c_str(), &same), 0);
    reloading = 1;
    ASSERT_EQ(boot("primary example.test db.parent\n"), 2);
    EXPECT_TRUE(records("added.example.test", T_A).empty());

    // The same content with a later time is now loaded. The count of 1 for www shows that the
    // zone's old data was replaced and not added to.
    utimbuf later{old + 10, old + 10};
    ASSERT_EQ(utime(file.c_str(), &later), 0);
    ASSERT_EQ(boot("primary example.test db.parent\n"), 3);
    EXPECT_EQ(records("added.example.test", T_A).size(), 1u);
    EXPECT_EQ(records("www.example.test", T_A).size(), 1u);
    EXPECT_EQ(zones[p].z_ftime, old + 10);
}

TEST_F(Boot, SecureZoneListsFromTxtRecords)
{
    struct secure_case {
        const char* txt;                                        // TXT lines at secure_zone
        std::vector<std::pair<const char*, const char*>> list;  // addr, mask
        int errors;
        const char* logged;
    };
    const secure_case cases[] = {
        {"\"10.0.0.0\"", {{"10.0.0.0", "255.0.0.0"}}, 0, nullptr},
        {"\"10.1.2.3:h\"", {{"10.1.2.3", "255.255.255.255"}}, 0, nullptr},
        {"\"10.1.2.3:255.255.0.0\"", {{"10.1.0.0", "255.255.0.0"}}, 1, "build_secure_netlist (example.test): addr (10.1.2.3) is not in mask (0xffff0000)"},
        {"bogus", {}, 1, "build_secure_netlist (example.test): Bad address: bogus"},
        {"\"10.0.0.1:xyz\"", {}, 1, "build_secure_netlist (example.test): Bad mask: xyz"},
        {"\"10.0.0.1:H\"\nsecure_zone TXT \"10.0.0.1:h\"", {{"10.0.0.1", "255.255.255.255"}}, 1, "build_secure_netlist (example.test): duplicate address 10.0.0.1"},
    };
    for (const secure_case& c : cases) {
        SetUp();
        int z = add_zone("example.test", Z_PRIMARY);
        // Faulty entries in the secure_zone records do not reject the zone: the load returns 0 in
        // every row, whatever the errors column says.
        ASSERT_EQ(load_text(z, std::string(PARENT) + "secure_zone TXT " + c.txt + "\n"), 0)
            << c.txt << log_text();
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (netinfo* ni = zones[z].z_secure_list; ni; ni = ni->next)
            got.emplace_back(ni->addr, ni->mask);
        std::vector<std::pair<uint32_t, uint32_t>> want;
        for (const auto& [a, m] : c.list)
            want.emplace_back(ip(a), ip(m));
        EXPECT_EQ(got, want) << c.txt;
        if (c.logged) {
            EXPECT_TRUE(log_has(c.logged)) << c.txt << log_text();
        }
        // The load has already built the list; it is built again only for the return value, the
        // number of faulty entries. This comes after the log check, so the messages tested there
        // are those of the load.
        EXPECT_EQ(build_secure_netlist(&zones[z]), c.errors) << c.txt;
        TearDown();
    }
    SetUp();
    int z = add_zone("example.test", Z_PRIMARY);
    ASSERT_EQ(load_text(z, PARENT), 0);
    // A zone without secure_zone records has no list at all.
    EXPECT_EQ(zones[z].z_secure_list, nullptr);
}

// IPv6 prefixes and addresses in the transfer-network and bogus-server
// lists and in a zone's secure_zone records, beside the IPv4 forms whose
// meaning stays; each list answers admitted and refused pairs of both
// families.
TEST_F(Boot, IPv6AccessLists)
{
    // The networks are given with a prefix length, at most 128, so fe80::/129 is refused while the
    // rest of its line is kept. An IPv6 address without a length stands for a single host.
    ASSERT_EQ(boot("xfrnets 2001:db8::/32 10.0.0.0 fd00:1::5 2001:db8:1::/48 fe80::/129\n"
                   "bogusns 2001:db8:bad::/48 127.0.0.9\n"
                   "sortlist 2001:db8::/32\n"),
              1)
        << log_text();
    EXPECT_TRUE(log_has("xfrnets element fe80::/129 has bad prefix length")) << log_text();
    // The sort list takes the IPv6 network too, at the end of the network list.
    ASSERT_EQ(sortlist_count, 1);
    EXPECT_EQ(sortlist_elems[0]->prefix6.len, 32);
    bool in_nettab = false;
    for (netinfo* ni = nettab; ni; ni = ni->next)
        in_nettab = in_nettab || ni == sortlist_elems[0];
    EXPECT_TRUE(in_nettab);
    int z = add_zone("example.test", Z_PRIMARY);
    // The duplicate need not be equal to an earlier entry: 2001:db8:aa:1::/64 lies inside
    // 2001:db8:aa::/48 and is reported for that reason. Neither it nor the bad prefix makes the
    // load fail.
    ASSERT_EQ(load_text(z, std::string(PARENT) +
                               "secure_zone TXT \"2001:db8:aa::/48\"\n"
                               "secure_zone TXT \"2001:db8:aa:1::/64\"\n"  // held already
                               "secure_zone TXT \"::1\"\n"
                               "secure_zone TXT \"10.1.2.3:h\"\n"
                               "secure_zone TXT \"2001:db8::/200\"\n"),
              0)
        << log_text();
    EXPECT_TRUE(log_has("build_secure_netlist (example.test): duplicate address 2001:db8:aa:1::/64"))
        << log_text();
    EXPECT_TRUE(log_has("build_secure_netlist (example.test): Bad prefix: 2001:db8::/200")) << log_text();

    struct access_case {
        netinfo* list;
        const char* address;
        bool admitted;
    };
    netinfo* secure = zones[z].z_secure_list;
    const access_case cases[] = {
        {xfrnets, "2001:db8::1", true},
        {xfrnets, "2001:db8:ffff::53", true},
        {xfrnets, "2001:db9::1", false},
        {xfrnets, "fd00:1::5", true},
        {xfrnets, "fd00:1::6", false},  // an address alone is one host
        {xfrnets, "10.9.9.9", true},    // the IPv4 element keeps its class mask
        {xfrnets, "11.0.0.1", false},
        {xfrnets, "::ffff:10.9.9.9", false},
        {xfrnets, "::", false},
        {boglist, "2001:db8:bad:1::1", true},
        {boglist, "2001:db8:bae::1", false},
        {boglist, "127.0.0.9", true},
        {secure, "2001:db8:aa:ffff::1", true},
        {secure, "2001:db8:ab::1", false},
        {secure, "::1", true},
        {secure, "::2", false},
        {secure, "10.1.2.3", true},
        {secure, "10.1.2.4", false},
    };
    for (const access_case& c : cases) {
        net_addr a;
        ASSERT_EQ(na_parse(c.address, &a), 0) << c.address;
        // The IPv4 and IPv6 elements are in one list, so each address is held against elements of
        // both families.
        EXPECT_EQ(netlist_match(a, c.list) != nullptr, c.admitted) << c.address;
    }
    // The IPv4 word test never matches an IPv6 element (its fields are
    // all-ones mask and address 0).
    EXPECT_EQ(netlist_match(ip("0.0.0.1"), xfrnets), nullptr);
}

// Link-local masters and forwarders (and any with a zone index) are
// reported and skipped: used without their interface they reach nobody.
// The words after them keep their meaning (the backup file too).
TEST_F(Boot, LinkLocalMastersAndForwardersAreSkipped)
{
    write_file("db.six", std::string("$ORIGIN six.test.\n") + CHILD);
    ASSERT_EQ(boot("secondary six.test fe80::1 fd00::53 fe80::2%eth0 127.0.0.7 db.six\n"
                   "forwarders fe80::9 [fe80::9%lo] fd00::99\n"),
              1)
        << log_text();
    int s = slot("six.test", Z_SECONDARY);
    ASSERT_GT(s, 0);
    // IPv4 and IPv6 masters are kept in separate arrays with separate counts. Of the four
    // addresses given, one of each family remains.
    ASSERT_EQ(zones[s].z_addr6cnt, 1);
    EXPECT_EQ(zones[s].z_addr6[0], addr_of("fd00::53"));
    ASSERT_EQ(zones[s].z_addrcnt, 1);
    EXPECT_EQ(zones[s].z_addr[0], ip("127.0.0.7"));
    EXPECT_STREQ(zones[s].z_source, "db.six");
    EXPECT_TRUE(log_has("master fe80::1 skipped, link-local")) << log_text();
    EXPECT_TRUE(log_has("master fe80::2%eth0 skipped, link-local")) << log_text();
    int n = 0;
    for (fwdinfo* f = fwdtab; f; f = f->next, n++)
        EXPECT_EQ(na_sockaddr_addr(f->fwdaddr), addr_of("fd00::99"));
    // The count is needed beside the loop, which would pass without a single check if the list
    // were empty.
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(log_has("Forwarder 'fe80::9' ignored, link-local")) << log_text();
}

// "listen-on" addresses with and without ports, of both families; a
// repeat kept once, and a reload that drops the line drops the addresses.
TEST_F(Boot, ListenOnAddresses)
{
    // Words without a port take this one. It is kept in network order, while the port in a
    // net_endpoint is in host order.
    ns_local_port = htons(5300);
    ASSERT_EQ(boot("listen-on 192.0.2.1 2001:db8::1 [2001:db8::2]:5301 127.0.0.1@5302 192.0.2.1\n"), 1)
        << log_text();
    std::vector<std::string> got;
    for (const net_endpoint& e : listen_wanted) {
        char buf[NA_ENDPOINT_TEXT_MAX];
        got.emplace_back(na_format_endpoint(e, buf, sizeof buf));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"[192.0.2.1].5300", "[2001:db8::1].5300",
                                             "[2001:db8::2].5301", "[127.0.0.1].5302"}));
    reloading = 1;
    ASSERT_EQ(boot(""), 2);
    EXPECT_TRUE(listen_wanted.empty());

    // Before the sockets are bound only the listening lines are read, through
    // "directory" and "include", quietly; the working directory stays.
    write_file("listen.inc", "listen-on ::1\n");
    std::string p = write_file("PRESCAN.BOOT", "directory " + dir_ +
                                                   "\ninclude listen.inc\n"
                                                   "primary example.test db.parent\nbogus-directive\n");
    char before[PATH_TEXT_MAX * 4];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // Started from "/", the prescan can find listen.inc only by following the "directory" line,
    // and it must do so without moving the process there, as the comparison below checks.
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_EQ(boot_listen_prescan(p.c_str()), 0);
    char after[PATH_TEXT_MAX * 4];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, "/");
    ASSERT_EQ(chdir(before), 0);
    ASSERT_EQ(listen_wanted.size(), 1u);
    EXPECT_EQ(listen_wanted[0].port, 5300);
    EXPECT_FALSE(log_has("bogus-directive")) << log_text();
    // The zone line was passed over, so no zone exists yet.
    EXPECT_EQ(slot("example.test", Z_PRIMARY), -1);
    // A missing boot file is no error at this stage: the prescan returns 0 and leaves the list
    // empty, where ns_init_boot() would return -1.
    EXPECT_EQ(boot_listen_prescan((dir_ + "/missing.boot").c_str()), 0);
    EXPECT_TRUE(listen_wanted.empty());
    // The port is a global and is put back for the tests that follow.
    ns_local_port = htons(53);
}

// A word that is no address, a link-local address, or any word with a zone
// index, is an error that stops the read: at the first read of a start, at
// the check before a reload (which changes nothing) and at a full read.
TEST_F(Boot, ListenOnRefusesWhatItCannotBind)
{
    // The link-local range is fixed by the first ten bits, so febf::9 belongs to it as much as
    // fe80::1 does. An address with a zone index is refused with the same message even if it is
    // not link-local, as 2001:db8::1%eth0 shows.
    struct row {
        const char* word;
        const char* logged;
    } rows[] = {
        {"fe80::1", "listen-on fe80::1: link-local addresses"},
        {"fe80::1%lo", "listen-on fe80::1%lo: link-local addresses"},
        {"[fe80::1%lo]:5301", "listen-on [fe80::1%lo]:5301: link-local addresses"},
        {"fe80::1@5301", "listen-on fe80::1@5301: link-local addresses"},
        {"febf::9", "listen-on febf::9: link-local addresses"},
        {"2001:db8::1%eth0", "listen-on 2001:db8::1%eth0: link-local addresses"},
        {"bad", "listen-on contains bogus element (bad): bad address"},
        {"192.0.2.1:0", "listen-on contains bogus element (192.0.2.1:0): bad port"},
    };
    for (const row& r : rows) {
        const char* w = r.word;
        SCOPED_TRACE(w);
        listen_wanted = {net_endpoint{na_from_v4(ip("127.0.0.1")), 53}};
        const std::string p = write_file("LL.BOOT", "directory " + dir_ + "\nlisten-on 127.0.0.2 " + w + "\n");
        // The order matters: the check must run first, while the list still holds the known
        // address, because the two reads after it may change the list.
        EXPECT_EQ(ns_boot_check(p.c_str()), -1);
        ASSERT_EQ(listen_wanted.size(), 1u) << "the check changed the listening addresses";
        EXPECT_EQ(listen_wanted[0].addr, na_from_v4(ip("127.0.0.1")));
        EXPECT_EQ(boot_listen_prescan(p.c_str()), -1);
        EXPECT_EQ(ns_init_boot(p.c_str()), -1);
        EXPECT_TRUE(log_has(r.logged)) << log_text();
    }
    // fe80::/10 ends at febf; fec0:: is no link-local address.
    listen_wanted.clear();
    const std::string p = write_file("OK.BOOT", "directory " + dir_ + "\nlisten-on fec0::1 fd00::1\n");
    // Both addresses are accepted, so the limit of the refused range is tested from its outer side
    // as well.
    EXPECT_EQ(boot_listen_prescan(p.c_str()), 0);
    EXPECT_EQ(listen_wanted.size(), 2u);
}

TEST_F(Boot, NameChecksAndContexts)
{
    // The record type decides how strictly an owner name is checked: A and WKS owners, MX owners
    // and TXT owners each fall into a different context.
    EXPECT_EQ(ns_ownercontext(T_A, primary_trans), owner_ctx);
    EXPECT_EQ(ns_ownercontext(T_WKS, secondary_trans), owner_ctx);
    EXPECT_EQ(ns_ownercontext(T_MX, response_trans), hostname_ctx);
    EXPECT_EQ(ns_ownercontext(T_TXT, primary_trans), domain_ctx);
    // The reverse-tree suffix is matched without regard to case and only at the end of the name,
    // so the third name, which merely begins with in-addr.arpa, is an ordinary domain.
    EXPECT_EQ(ptr_context("1.0.0.127.IN-ADDR.ARPA"), hostname_ctx);
    EXPECT_EQ(ptr_context("1.ip6.int"), hostname_ctx);
    EXPECT_EQ(ptr_context("in-addr.arpa.example.test"), domain_ctx);

    // The underscore makes this an invalid host name. What happens then depends on the severity
    // for the transport: the name passes here, and the same call returns 0 once the severity is
    // severity_fail.
    EXPECT_EQ(ns_nameok("bad_host", C_IN, response_trans, hostname_ctx, "x", ip("127.0.0.5")), 1);
    check_names_severity[response_trans] = severity_fail;
    EXPECT_EQ(ns_nameok("bad_host", C_IN, response_trans, hostname_ctx, "x", ip("127.0.0.5")), 0);
    EXPECT_TRUE(log_has(
        "host name \"bad_host\" (owner \"x\") IN (response from [127.0.0.5]) is "
        "invalid - rejecting"));
    // A valid name passes even under severity_fail.
    EXPECT_EQ(ns_nameok("good-host.test", C_IN, response_trans, hostname_ctx, "good-host.test", 0), 1);
    check_names_severity[primary_trans] = severity_warn;
    // severity_warn logs the name but returns 1, so a caller goes on with it. Each transport has
    // its own severity, so the setting for responses has no effect here.
    EXPECT_EQ(ns_nameok("bad_host", C_IN, primary_trans, hostname_ctx, "", 0), 1);
    EXPECT_TRUE(log_has("host name \"bad_host\" (owner \".\") IN (primary) is invalid - proceeding anyway"));
}

}  // namespace
