// The registry walk of interface discovery and the interface list built
// from it or from the platform.
#include "compat/debug.h"
#include "compat/interfaces.h"
#include "compat/registry.h"
#include "compat/syslog.h"
#include "tempdir.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Text form of one interface, so a test can compare a whole result list with a literal one. The
// defaulted equality covers all three strings, so a wrong mask fails a row just as a wrong address
// does.
struct entry {
    std::string name;
    std::string address;
    std::string mask;
    bool operator==(const entry&) const = default;
};

// GoogleTest picks this up through argument-dependent lookup, so a failed comparison prints
// readable entries instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const entry& e)
{
    return o << "{" << e.name << " " << e.address << " " << e.mask << "}";
}

// Turns the binary address into text and copies name and mask as they stand. The checks are
// EXPECTs because ASSERT cannot be used in a function that returns a value; a bad entry is
// reported and the conversion still goes on. Index 15 must hold the terminator, which leaves 15
// characters for a name or a mask.
entry from(const if_entry& e)
{
    char a[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &e.ifr_addr.sin_addr, a, sizeof a);
    EXPECT_EQ(e.ifr_addr.sin_family, AF_INET);
    EXPECT_EQ(e.ifr_name[15], '\0');
    EXPECT_EQ(e.ifr_mask[15], '\0');
    return {e.ifr_name, a, e.ifr_mask};
}

class NetregTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests write REGISTRY.REG into this directory and read zonod95.log from it, so both
        // variables have to name it before the first walk.
        setenv("windir", dir.path().c_str(), 1);
        setenv("ZONOD_SYSTEM_DIR", dir.path().c_str(), 1);
        reg_set_file(nullptr);
        syslog_close();
    }
    void TearDown() override
    {
        syslog_close();
        // Still open only when a failed ASSERT left the tracing test early; that test otherwise
        // closes the file itself and resets the pointer, which prevents a second fclose here.
        if (ddt != nullptr)
            std::fclose(ddt);
        ddt = nullptr;
        debug = 0;
        unsetenv("windir");
        unsetenv("ZONOD_SYSTEM_DIR");
        // Set by one test alone, but cleared here as well because a failed ASSERT there would skip
        // its own unsetenv and send later tests to the registry.
        unsetenv("ZONOD_INTERFACES");
    }
    // Copies a fixture under the one name the walk reads, so a test can change registries between
    // two walks.
    void use(const char* fixture)
    {
        write_file(dir.file("REGISTRY.REG"), read_file(std::string(FIXTURE_DIR) + "/" + fixture + ".reg"));
    }
    // Runs the walk with room for `room` entries.
    int walk(std::vector<entry>& out, int room = 32768 / 48)
    {
        // The spare entry keeps the buffer non-empty when room is 0, while the request still
        // announces only room * 48 bytes.
        std::vector<if_entry> buf(static_cast<size_t>(room) + 1);
        // The length counts bytes in both directions: capacity going in, bytes filled coming out.
        // The default room is 32768 / 48 = 682 entries, or 32736 bytes. The 48 has to equal the
        // size of if_entry, since the result is read back by indexing the vector.
        if_request req{room * 48, reinterpret_cast<char*>(buf.data())};
        int rc = enumerate_interfaces(&req);
        out.clear();
        if (rc == 0) {
            EXPECT_EQ(req.ifq_len % 48, 0);
            for (int i = 0; i < req.ifq_len / 48; i++)
                out.push_back(from(buf[static_cast<size_t>(i)]));
        }
        return rc;
    }
    std::string log()
    {
        // Closing first makes sure the file is complete before it is read. Reading does not empty
        // it, so messages of earlier walks in the same test stay in the text.
        syslog_close();
        return read_file(dir.file("zonod95.log"));
    }
    temp_dir dir;
};

TEST_F(NetregTest, Fixtures)
{
    // An adapter with two addresses yields two entries under the same name, in address order. The
    // rows with empty lists show that finding no usable interface is a success with nothing in it,
    // not an error.
    struct row {
        const char* fixture;
        std::vector<entry> entries;
    } rows[] = {
        {"card_and_dialup", {{"NetTrans\\0000", "10.0.0.1", "255.0.0.0"}}},
        {"dialup_only", {}},
        {"two_masks", {{"NetTrans\\0000", "10.0.0.1", "255.0.0.0"}, {"NetTrans\\0000", "10.0.0.2", "255.255.0.0"}}},
        {"one_mask", {{"NetTrans\\0000", "10.0.0.1", "255.0.0.0"}}},
        {"pnp_card", {{"NetTrans\\0004", "192.168.1.5", "255.255.255.0"}}},
        {"empty_mstcp", {}},
        {"loopback2", {{"NetTrans\\0000", "127.0.0.2", "255.0.0.0"}, {"NetTrans\\0000", "127.0.0.3", "255.0.0.0"}}},
    };
    for (const row& r : rows) {
        use(r.fixture);
        std::vector<entry> got;
        EXPECT_EQ(walk(got), 0) << r.fixture;
        EXPECT_EQ(got, r.entries) << r.fixture;
    }
    EXPECT_EQ(log(), "");  // success logs nothing
}

TEST_F(NetregTest, FailuresAreLoggedAndEndTheWalk)
{
    // The logged text is searched for as a substring, so a row need not spell out the whole line.
    struct row {
        const char* fixture;  // null: no registry file
        const char* logged;
        int err;
    } rows[] = {
        {nullptr, "failed to Open MSTCP network Registry key: error code = 2", ENOENT},
        {"no_ipmask", "Error in RegQueryValueEx fetching IPMask parameter! error code = 2", ENOENT},
        {"wrong_type", "Error in RegQueryValueEx fetching IPAddress parameter! error code = 22 ", EINVAL},
        {"no_driver_key", "Error opening real network key [SYSTEM\\CurrentControlSet\\Services\\Class\\NetTrans\\0009].",
         ENOENT},
        {"malformed", "REGISTRY.REG line 5: line is neither a section", EBADMSG},
        {"truncated", "REGISTRY.REG line 7: unterminated quoted text", EBADMSG},
    };
    for (const row& r : rows) {
        // All rows share one directory. An old registry would defeat the row without one, and an
        // old log could satisfy a row with a message from an earlier walk.
        std::remove(dir.file("REGISTRY.REG").c_str());
        std::remove(dir.file("zonod95.log").c_str());
        if (r.fixture != nullptr)
            use(r.fixture);
        std::vector<entry> got;
        // Cleared so that the value compared below cannot be left over from an earlier row.
        errno = 0;
        EXPECT_EQ(walk(got), -1) << (r.fixture ? r.fixture : "none");
        EXPECT_EQ(errno, r.err) << (r.fixture ? r.fixture : "none");
        std::string l = log();
        EXPECT_NE(l.find(r.logged), std::string::npos) << l;
    }
}

TEST_F(NetregTest, OverLongValuesAreFailuresNotCuts)
{
    // A Driver value beyond the 50-byte buffer ends the walk; an over-long
    // DeviceDesc only becomes "dummy".
    std::string longdesc(60, 'd');
    // Fifty characters need 51 bytes with the terminator, one more than the Driver buffer holds.
    // The description has 16 + 60 = 76 characters and begins like a dial-up adapter; as "dummy" it
    // no longer marks the adapter as temporary.
    write_file(dir.file("REGISTRY.REG"),
               "REGEDIT4\n"
               "[HKEY_LOCAL_MACHINE\\ENUM\\Network\\MSTCP\\0000]\n"
               "\"Driver\"=\"" +
                   std::string(50, 'x') +
                   "\"\n"
                   "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Net\\0000]\n"
                   "\"DeviceDesc\"=\"Dial-Up Adapter " +
                   longdesc +
                   "\"\n"
                   "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Net\\0000\\BINDINGS]\n"
                   "\"MSTCP\\\\0000\"=\"\"\n");
    std::vector<entry> got;
    EXPECT_EQ(walk(got), -1);
    EXPECT_NE(log().find("Error in RegQueryValueEx fetching Driver value: error code = 34 "), std::string::npos);

    std::string addresses;
    for (int i = 0; i < 1200; i++)  // 10800 characters
        addresses += "10.0.0.1,";
    write_file(dir.file("REGISTRY.REG"),
               "REGEDIT4\n"
               "[HKEY_LOCAL_MACHINE\\ENUM\\Network\\MSTCP\\0000]\n"
               "\"Driver\"=\"NetTrans\\\\0000\"\n"
               "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Class\\NetTrans\\0000]\n"
               "\"IPAddress\"=\"" +
                   addresses +
                   "\"\n"
                   "\"IPMask\"=\"255.0.0.0\"\n");
    EXPECT_EQ(walk(got), -1);
    // The log now holds the messages of both walks; the parameter name in the text tells this
    // failure from the Driver one above.
    EXPECT_NE(log().find("Error in RegQueryValueEx fetching IPAddress parameter! error code = 34 "), std::string::npos);
}

TEST_F(NetregTest, NameIsCutAndBadAddressesSkipped)
{
    write_file(dir.file("REGISTRY.REG"),
               "REGEDIT4\n"
               "[HKEY_LOCAL_MACHINE\\ENUM\\Network\\MSTCP\\0000]\n"
               "\"Driver\"=\"AVeryLongDriverClass\\\\0000\"\n"
               "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Class\\AVeryLongDriverClass\\0000]\n"
               "\"IPAddress\"=\"10.0.0.1, bogus ,10.0.0.3\"\n"
               "\"IPMask\"=\"255.0.0.0,255.255.0.0,255.255.255.255.0\"\n");
    std::vector<entry> got;
    ASSERT_EQ(walk(got), 0);
    EXPECT_EQ(got, (std::vector<entry>{{"AVeryLongDriver", "10.0.0.1", "255.0.0.0"},
                                       {"AVeryLongDriver", "10.0.0.3", "255.255.255.255"}}));
    EXPECT_NE(log().find("bad address [bogus] in IPAddress"), std::string::npos);
}

TEST_F(NetregTest, BufferRoomLimitsTheEntries)
{
    use("two_masks");
    std::vector<entry> got;
    // A full buffer ends the list early but still returns 0, so a caller cannot tell from the
    // return value that the second address was left out.
    ASSERT_EQ(walk(got, 1), 0);
    EXPECT_EQ(got, (std::vector<entry>{{"NetTrans\\0000", "10.0.0.1", "255.0.0.0"}}));
    ASSERT_EQ(walk(got, 0), 0);
    EXPECT_TRUE(got.empty());
}

TEST_F(NetregTest, SkippedDialUpIsTraced)
{
    use("card_and_dialup");
    ddt = std::fopen(dir.file("ZONOD.RUN").c_str(), "w");
    ASSERT_NE(ddt, nullptr);
    debug = 1;
    std::vector<entry> got;
    ASSERT_EQ(walk(got), 0);
    // Closing flushes the buffered trace so that the file can be read back; the reset pointer
    // keeps TearDown from closing it again.
    std::fclose(ddt);
    ddt = nullptr;
    // The name appears in capitals because the adapter test upper-cases the description in place
    // before it is traced.
    EXPECT_EQ(read_file(dir.file("ZONOD.RUN")), "Skippping temporary interface [DIAL-UP ADAPTER]\n");
}

TEST_F(NetregTest, TemporaryAdapterTest)
{
    // Either string can make an adapter temporary, and a match needs just the beginning: "#2" or a
    // trailing "x" does no harm. A string shorter than its pattern is left untouched, as the 14
    // characters of "Dial-Up Adapte" show against the 15 of the full name; a long enough one is
    // upper-cased even when it does not match.
    struct row {
        const char* desc;
        const char* ids;
        bool temporary;
        const char* desc_after;
        const char* ids_after;
    } rows[] = {
        {"Dial-Up Adapter", "dummy", true, "DIAL-UP ADAPTER", "dummy"},
        {"dial-up adapter #2", "*PNP8387", true, "DIAL-UP ADAPTER #2", "*PNP8387"},
        {"Dial-Up Adapte", "*pnp8387", true, "Dial-Up Adapte", "*PNP8387"},
        {"Modem", "*pnp8387x", true, "Modem", "*PNP8387X"},
        {"NE2000 Compatible", "*pnp8386", false, "NE2000 COMPATIBLE", "*PNP8386"},
        {"dummy", "dummy", false, "dummy", "dummy"},
        {"Dial", "*pnp838", false, "Dial", "*pnp838"},
    };
    for (const row& r : rows) {
        // The function rewrites its arguments, so each row works on fresh writable copies.
        char desc[IF_VALUE_SMALL];
        char ids[IF_VALUE_SMALL];
        std::snprintf(desc, sizeof desc, "%s", r.desc);
        std::snprintf(ids, sizeof ids, "%s", r.ids);
        EXPECT_EQ(is_temporary_adapter(desc, ids), r.temporary) << r.desc;
        EXPECT_STREQ(desc, r.desc_after);
        EXPECT_STREQ(ids, r.ids_after);
    }
}

TEST_F(NetregTest, FindBoundAdapter)
{
    use("dialup_only");
    char adapter[IF_VALUE_SMALL];
    EXPECT_TRUE(find_bound_adapter("0000", adapter));
    EXPECT_STREQ(adapter, "0003");
    // The buffer still holds "0003" here, so the next check proves that a failed search overwrites
    // it with "dummy" rather than leaving the old adapter.
    EXPECT_FALSE(find_bound_adapter("0001", adapter));
    EXPECT_STREQ(adapter, "dummy");
    use("card_and_dialup");
    EXPECT_TRUE(find_bound_adapter("0001", adapter));
    EXPECT_STREQ(adapter, "0001");
}

TEST_F(NetregTest, InterfaceListFromTheRegistryOrThePlatform)
{
    use("loopback2");
    setenv("ZONOD_INTERFACES", "registry", 1);
    if_entry list[8];
    ASSERT_EQ(get_interface_list(list, 8), 2);
    EXPECT_EQ(from(list[0]), (entry{"NetTrans\\0000", "127.0.0.2", "255.0.0.0"}));
    EXPECT_EQ(from(list[1]), (entry{"NetTrans\\0000", "127.0.0.3", "255.0.0.0"}));
    // The second argument counts entries, not bytes, and a list that does not fit is cut to it
    // instead of failing.
    EXPECT_EQ(get_interface_list(list, 1), 1);

    use("no_ipmask");
    errno = 0;
    EXPECT_EQ(get_interface_list(list, 8), -1);
    EXPECT_EQ(errno, ENOENT);

    // The platform's list has the loopback interface with its mask.
    unsetenv("ZONOD_INTERFACES");
    if_entry all[64];
    int n = get_interface_list(all, 64);
    ASSERT_GT(n, 0);
    // The order of the platform's interfaces is not fixed, so the loop looks for the loopback
    // address anywhere in the list. Its name differs between systems and is only required not to
    // be empty.
    bool loopback = false;
    for (int i = 0; i < n; i++) {
        entry e = from(all[i]);
        EXPECT_EQ(all[i].ifr_addr.sin_port, 0);
        if (e.address == "127.0.0.1") {
            loopback = true;
            EXPECT_EQ(e.mask, "255.0.0.0");
            EXPECT_NE(e.name, "");
        }
    }
    EXPECT_TRUE(loopback);
}

}  // namespace
