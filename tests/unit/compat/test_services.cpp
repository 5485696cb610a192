// The services and protocols readers and their line rules.
#include "compat/paths.h"
#include "compat/services.h"
#include "tempdir.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The alias array carries no count: a null pointer ends it, and an entry without aliases has that
// null as its first element, which gives an empty vector.
std::vector<std::string> aliases(const char* const* a)
{
    std::vector<std::string> v;
    for (; *a != nullptr; a++)
        v.emplace_back(*a);
    return v;
}

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters. The paths are built once per process, so building them first means
        // that a later call leaves the names written here in place.
        setup_service_paths();
        std::snprintf(path_services, PATH_TEXT_MAX, "%s", dir.file("SERVICES").c_str());
        std::snprintf(path_protocols, PATH_TEXT_MAX, "%s", dir.file("PROTOCOL").c_str());
    }
    void TearDown() override
    {
        // The readers keep their place between calls. Closing both makes the next test open the
        // files of its own directory.
        services_close();
        protocols_close();
    }
    temp_dir dir;
};

TEST_F(ServicesTest, ServicesLines)
{
    // Builds one line with the 40 aliases a0 to a39, more than an entry holds.
    std::string many = "many 1/tcp";
    for (int i = 0; i < 40; i++)
        many += " a" + std::to_string(i);
    write_file(dir.file("SERVICES"),
               "# services\n"
               "echo 7/tcp ping\n"
               "discard\t9/udp  sink\tnull # comment words\n"
               "noblank\n"
               "domain 53/udp#x\n" +
                   many + "\n" +
                   "bad 99\n"
                   "after 10/tcp\n");
    const svc_entry* e = services_next();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->se_name, "echo");
    // Ports are kept in network byte order, so 7 has to go through htons before the comparison.
    EXPECT_EQ(e->se_port, static_cast<int>(htons(7)));
    EXPECT_STREQ(e->se_proto, "tcp");
    EXPECT_EQ(aliases(e->se_aliases), std::vector<std::string>{"ping"});

    e = services_next();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->se_name, "discard");
    EXPECT_EQ(e->se_port, static_cast<int>(htons(9)));
    EXPECT_STREQ(e->se_proto, "udp");
    EXPECT_EQ(aliases(e->se_aliases), (std::vector<std::string>{"sink", "null"}));

    e = services_next();  // "noblank" skipped
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->se_name, "domain");
    EXPECT_EQ(e->se_port, static_cast<int>(htons(53)));
    EXPECT_STREQ(e->se_proto, "udp");
    // The "#" needs no blank before it: "udp#x" is cut to "udp", and "x" does not become an alias.
    EXPECT_TRUE(aliases(e->se_aliases).empty());

    e = services_next();
    ASSERT_NE(e, nullptr);
    auto a = aliases(e->se_aliases);
    // 34 aliases are kept, a0 to a33. The other six are dropped without an error, and the entry
    // itself stays valid.
    ASSERT_EQ(a.size(), 34u);
    EXPECT_EQ(a.back(), "a33");

    // A name alone is skipped, but a port without "/protocol" stops the reading, so "after 10/tcp"
    // is not reached.
    EXPECT_EQ(services_next(), nullptr);  // "bad 99" ends the list

    // Opening again rewinds.
    services_open(1);
    e = services_next();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->se_name, "echo");
}

TEST_F(ServicesTest, LastLineWithoutNewlineIsSkipped)
{
    write_file(dir.file("SERVICES"), "echo 7/tcp\nlast 8/tcp");
    const svc_entry* e = services_next();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->se_name, "echo");
    EXPECT_EQ(services_next(), nullptr);
}

TEST_F(ServicesTest, MissingFileGivesNoEntry)
{
    // SetUp only names the two files and writes neither, so opening fails and both readers answer
    // null, just as at the end of a list.
    EXPECT_EQ(services_next(), nullptr);
    EXPECT_EQ(protocols_next(), nullptr);
}

TEST_F(ServicesTest, ProtocolsLines)
{
    write_file(dir.file("PROTOCOL"),
               "# protocols\n"
               "ip 0 IP\n"
               "onlyname\n"
               "icmp\t1\tICMP # internet control\n"
               "tcp 6 TCP\n");
    struct row {
        const char* name;
        int number;
        std::vector<std::string> aliases;
    } rows[] = {{"ip", 0, {"IP"}}, {"icmp", 1, {"ICMP"}}, {"tcp", 6, {"TCP"}}};
    for (const row& r : rows) {
        const proto_entry* p = protocols_next();
        ASSERT_NE(p, nullptr) << r.name;
        EXPECT_STREQ(p->pe_name, r.name);
        // Unlike a port, the protocol number is in host order and is compared as it stands.
        EXPECT_EQ(p->pe_number, r.number);
        EXPECT_EQ(aliases(p->pe_aliases), r.aliases);
    }
    EXPECT_EQ(protocols_next(), nullptr);
}

}  // namespace
