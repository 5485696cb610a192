// The registry file: round trips, its text form, malformed files, and
// writers in two processes.
#include "compat/registry.h"
#include "compat/syslog.h"
#include "tempdir.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exercises a registry kept as REGEDIT4 text, mostly by writing a file directly and then opening,
// querying, changing or listing keys through the reg_ functions. The fixture points both windir
// and the system directory at one temporary directory, so the registry file and the log land side
// by side. A reg_key carries the path of a key, and calls through it see the file as it is then,
// so a test can replace the file between calls. Failures come back as REG_E_ codes, and for
// malformed text reg_last_error adds the file, line and reason.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("windir", dir.path().c_str(), 1);
        setenv("ZONOD_SYSTEM_DIR", dir.path().c_str(), 1);
        // A null name lets the registry path follow windir, so no file chosen earlier stays in
        // force.
        reg_set_file(nullptr);
        syslog_close();
    }
    void TearDown() override
    {
        syslog_close();
        unsetenv("windir");
        unsetenv("ZONOD_SYSTEM_DIR");
    }
    std::string file() const { return dir.file("REGISTRY.REG"); }
    // A failure is returned as its message in angle brackets, such as "<not found>", so one string
    // comparison can check either a value or an error.
    std::string text(const reg_key& k, const char* value, size_t bufsize = 256)
    {
        std::string buf(bufsize, '\0');
        // The size goes in as the buffer's capacity and comes back as the bytes used or needed.
        size_t n = buf.size();
        int rc = reg_query_string(&k, value, buf.data(), &n);
        if (rc != REG_OK)
            return "<" + std::string(reg_strerror(rc)) + ">";
        // Going through c_str cuts the result at the first NUL and drops the padding of the
        // buffer.
        return std::string(buf.c_str());
    }
    temp_dir dir;
};

TEST_F(RegistryTest, FileNameIsInTheWindowsDirectory)
{
    char p[512];
    ASSERT_GT(reg_file_path(p, sizeof p), 0u);
    EXPECT_EQ(std::string(p), file());
}

TEST_F(RegistryTest, RoundTripAndTextForm)
{
    reg_key k;
    ASSERT_EQ(reg_create_key(nullptr, "SOFTWARE\\DomainNameService\\Parameters", &k), REG_OK);
    ASSERT_EQ(reg_set_string(&k, "Editor", "C:\\TOOLS\\EDIT \"quoted\".EXE"), REG_OK);
    ASSERT_EQ(reg_set_dword(&k, "NoLogFlagSet", 1), REG_OK);
    ASSERT_EQ(reg_set_string(&k, "", "default"), REG_OK);
    ASSERT_EQ(reg_set_dword(&k, "NoLogFlagSet", 0xdeadbeef), REG_OK);  // replaced in place

    EXPECT_EQ(read_file(file()),
              "REGEDIT4\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\DomainNameService\\Parameters]\n"
              "\"Editor\"=\"C:\\\\TOOLS\\\\EDIT \\\"quoted\\\".EXE\"\n"
              "\"NoLogFlagSet\"=dword:deadbeef\n"
              "@=\"default\"\n"
              "\n");

    reg_key again;
    ASSERT_EQ(reg_open_key(nullptr, "software\\domainnameservice\\PARAMETERS\\", &again), REG_OK);
    EXPECT_EQ(text(again, "editor"), "C:\\TOOLS\\EDIT \"quoted\".EXE");
    EXPECT_EQ(text(again, ""), "default");
    uint32_t n = 0;
    ASSERT_EQ(reg_query_dword(&again, "NoLogFlagSet", &n), REG_OK);
    EXPECT_EQ(n, 0xdeadbeefu);
}

TEST_F(RegistryTest, TextInPlaceOfTheFile)
{
    const std::string reg = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"V\"=\"text\"\n";
    reg_set_text(reg.data(), reg.size());
    reg_key k;
    ASSERT_EQ(reg_open_key(nullptr, "A\\B", &k), REG_OK);
    EXPECT_EQ(text(k, "V"), "text");
    // Writes change the text, never a file.
    ASSERT_EQ(reg_set_dword(&k, "N", 7), REG_OK);
    uint32_t n = 0;
    ASSERT_EQ(reg_query_dword(&k, "N", &n), REG_OK);
    EXPECT_EQ(n, 7u);
    // The file must still be absent after the write above, which shows that it went to the text in
    // memory.
    EXPECT_EQ(access(file().c_str(), F_OK), -1);
    const std::string bad = "REGEDIT4\nnot a line\n";
    reg_set_text(bad.data(), bad.size());
    EXPECT_EQ(reg_open_key(nullptr, "A", &k), REG_E_FORMAT);
    EXPECT_NE(std::string(reg_last_error()).find("line 2"), std::string::npos) << reg_last_error();
    // Null text ends the override, so the key found a moment ago is gone.
    reg_set_text(nullptr, 0);
    EXPECT_EQ(reg_open_key(nullptr, "A\\B", &k), REG_E_NOT_FOUND);  // the (missing) file again
}

TEST_F(RegistryTest, LookupFailures)
{
    write_file(file(),
               "REGEDIT4\r\n\r\n"
               "; a comment\r\n"
               "[HKEY_LOCAL_MACHINE\\A\\B]\r\n"
               "\"S\"=\"0123456789\"\r\n"
               "\"D\"=dword:00000007\r\n"
               "\"H\"=hex:01,02,\\\r\n"
               "  03,04\r\n");
    reg_key k;
    EXPECT_EQ(reg_open_key(nullptr, "A\\C", &k), REG_E_NOT_FOUND);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(reg_open_key(nullptr, "A", &k), REG_OK);  // implied by its subkey
    ASSERT_EQ(reg_open_key(&k, "B", &k), REG_OK);
    EXPECT_EQ(text(k, "S"), "0123456789");
    EXPECT_EQ(text(k, "Missing"), "<not found>");
    EXPECT_EQ(text(k, "D"), "<value of another type>");
    EXPECT_EQ(text(k, "H"), "<value of another type>");
    EXPECT_TRUE(reg_value_exists(&k, "H"));
    EXPECT_FALSE(reg_value_exists(&k, "Missing"));
    uint32_t d = 0;
    EXPECT_EQ(reg_query_dword(&k, "S", &d), REG_E_TYPE);
    ASSERT_EQ(reg_query_dword(&k, "D", &d), REG_OK);
    EXPECT_EQ(d, 7u);

    // Too small a buffer: REG_E_MORE_DATA and the size needed.
    char small[10];
    size_t size = sizeof small;
    EXPECT_EQ(reg_query_string(&k, "S", small, &size), REG_E_MORE_DATA);
    EXPECT_EQ(size, 11u);
    char exact[11];
    size = sizeof exact;
    EXPECT_EQ(reg_query_string(&k, "S", exact, &size), REG_OK);
    EXPECT_EQ(size, 11u);

    // Rewriting keeps the hex value as it was written.
    ASSERT_EQ(reg_set_dword(&k, "D", 8), REG_OK);
    std::string after = read_file(file());
    EXPECT_NE(after.find("\"H\"=hex:01,02,\\\n  03,04\n"), std::string::npos) << after;
    EXPECT_NE(after.find("\"D\"=dword:00000008\n"), std::string::npos) << after;
}

TEST_F(RegistryTest, SubkeysInOrderOfFirstAppearance)
{
    write_file(file(),
               "REGEDIT4\n"
               "[HKEY_LOCAL_MACHINE\\ENUM\\Network\\MSTCP\\0002]\n"
               "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Net\\0000]\n"
               "[HKEY_LOCAL_MACHINE\\ENUM\\Network\\MSTCP\\0000\\Deeper]\n"
               "[HKEY_LOCAL_MACHINE\\ENUM\\Network\\mstcp\\0002]\n"
               "[HKEY_LOCAL_MACHINE\\ENUM\\Network\\MSTCP\\A-very-long-instance-name]\n");
    reg_key k;
    ASSERT_EQ(reg_open_key(nullptr, "ENUM\\Network\\MSTCP", &k), REG_OK);
    char name[16];
    std::vector<std::string> names;
    int rc;
    int i = 0;
    while ((rc = reg_enum_key(&k, i, name, sizeof name)) == REG_OK) {
        names.emplace_back(name);
        i++;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"0002", "0000"}));
    EXPECT_EQ(rc, REG_E_MORE_DATA);  // the long name does not fit 16 bytes
    char big[64];
    EXPECT_EQ(reg_enum_key(&k, 2, big, sizeof big), REG_OK);
    EXPECT_STREQ(big, "A-very-long-instance-name");
    EXPECT_EQ(reg_enum_key(&k, 3, big, sizeof big), REG_E_NO_MORE);

    reg_key root;
    ASSERT_EQ(reg_open_key(nullptr, "", &root), REG_OK);
    ASSERT_EQ(reg_enum_key(&root, 0, big, sizeof big), REG_OK);
    EXPECT_STREQ(big, "ENUM");
    EXPECT_EQ(reg_enum_key(&root, 1, big, sizeof big), REG_E_NO_MORE);
}

TEST_F(RegistryTest, MissingAndEmptyFilesAreEmptyRegistries)
{
    reg_key k;
    EXPECT_EQ(reg_open_key(nullptr, "SOFTWARE", &k), REG_E_NOT_FOUND);
    // A file of no bytes is accepted although it lacks the REGEDIT4 line; the first write adds it.
    write_file(file(), "");
    EXPECT_EQ(reg_open_key(nullptr, "SOFTWARE", &k), REG_E_NOT_FOUND);
    ASSERT_EQ(reg_create_key(nullptr, "SOFTWARE\\X", &k), REG_OK);
    // Only the key asked for gets a section; its parent SOFTWARE is implied by the path.
    EXPECT_EQ(read_file(file()), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\n");
}

TEST_F(RegistryTest, MalformedFilesNameTheirLine)
{
    // Each row holds a file, the line number expected in the message, counted from one, and a
    // fragment of the reason. A hex value whose continuation runs into the end of the file is
    // reported at its own line, 5 in that row. Nine digits, a non-hex digit and no digits at all
    // are each refused as a dword.
    struct row {
        const char* text;
        int line;
        const char* why;
    } rows[] = {
        {"REGEDIT5\n", 1, "first line is not REGEDIT4"},
        {"REGEDIT4\n\n\"A\"=\"x\"\n", 3, "value outside a section"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"x\\n\"\n", 3, "unknown escape"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"10.0.", 3, "unterminated quoted text"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"x\" y\n", 3, "text after the closing quote"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:123456789\n", 3, "dword needs"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:12g4\n", 3, "dword needs"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:\n", 3, "dword needs"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=42\n", 3, "neither text, dword nor hex"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"\n", 3, "missing \"=\""},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\K]\n", 2, "not under HKEY_LOCAL_MACHINE"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINEX]\n", 2, "not under HKEY_LOCAL_MACHINE"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 2, "bad key name"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\n", 2, "without closing"},
        {"REGEDIT4\n\n\n[HKEY_LOCAL_MACHINE\\K]\n\"H\"=hex:01,\\\n", 5, "continued data at the end"},
        {"REGEDIT4\nrandom words\n", 2, "neither a section"},
    };
    for (const row& r : rows) {
        write_file(file(), r.text);
        reg_key k;
        EXPECT_EQ(reg_open_key(nullptr, "K", &k), REG_E_FORMAT) << r.text;
        EXPECT_EQ(errno, EBADMSG);
        std::string want = file() + " line " + std::to_string(r.line) + ": ";
        std::string got = reg_last_error();
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the file and line.
        EXPECT_EQ(got.rfind(want, 0), 0u) << got;
        EXPECT_NE(got.find(r.why), std::string::npos) << got;
    }
    static const char with_nul[] = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"x\0y\"\n";
    // The explicit length keeps the NUL inside the text and drops only the literal's own
    // terminator; building the string from the pointer alone would stop after x.
    write_file(file(), std::string(with_nul, sizeof with_nul - 1));
    reg_key k;
    EXPECT_EQ(reg_open_key(nullptr, "K", &k), REG_E_FORMAT);
    EXPECT_NE(std::string(reg_last_error()).find("NUL byte"), std::string::npos);
}

TEST_F(RegistryTest, MalformedFileIsNeverRewritten)
{
    const std::string bad = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=oops\n";
    write_file(file(), bad);
    reg_key k;
    // The path is filled in by hand because opening a key in this malformed file would fail.
    std::snprintf(k.rk_path, sizeof k.rk_path, "K");
    // A write has to parse the present file first, so the parse error stops it before anything is
    // replaced.
    EXPECT_EQ(reg_set_dword(&k, "B", 1), REG_E_FORMAT);
    EXPECT_EQ(reg_create_key(nullptr, "L", &k), REG_E_FORMAT);
    EXPECT_EQ(read_file(file()), bad);
}

TEST_F(RegistryTest, TextThatTheFormatCannotCarryIsRefused)
{
    reg_key k;
    ASSERT_EQ(reg_create_key(nullptr, "K", &k), REG_OK);
    // Values and names each live on one line of the file, so a line feed or carriage return in
    // either would break the format.
    EXPECT_EQ(reg_set_string(&k, "A", "two\nlines"), REG_E_INVALID);
    EXPECT_EQ(reg_set_string(&k, "A\r", "x"), REG_E_INVALID);
    // The path holds two backslashes in a row, which makes an empty component between K and L.
    EXPECT_EQ(reg_create_key(nullptr, "K\\\\L", &k), REG_E_INVALID);
    // The file still shows just the created key, so none of the refused calls left a trace.
    EXPECT_EQ(read_file(file()), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\n");
}

TEST_F(RegistryTest, WritersInTwoProcessesLoseNothing)
{
    constexpr int per_process = 60;
    reg_key k;
    // The key is created before the fork, so both children inherit the same path and compete only
    // over values.
    ASSERT_EQ(reg_create_key(nullptr, "SOFTWARE\\DomainNameService\\Parameters", &k), REG_OK);
    pid_t kids[2];
    for (int p = 0; p < 2; p++) {
        kids[p] = fork();
        ASSERT_GE(kids[p], 0);
        if (kids[p] == 0) {
            // Failures are counted and passed on through the exit status, because a test assertion
            // made in the child would not reach the parent's results.
            int bad = 0;
            for (int i = 0; i < per_process; i++) {
                std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
                // Both children change the same file, so a write based on a stale copy would drop
                // the other child's values. Values run from 0 to 59 in one child and from 1000 to
                // 1059 in the other, so a mix-up between names also shows.
                if (reg_set_dword(&k, name.c_str(), static_cast<uint32_t>(p * 1000 + i)) != REG_OK)
                    bad++;
            }
            // _exit ends the child at once, so it does not go on with the parent's loop or run the
            // fixture's teardown, which belongs to the parent.
            _exit(bad == 0 ? 0 : 1);
        }
    }
    // Both children must have finished before the values are counted.
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int found = 0;
    for (int p = 0; p < 2; p++)
        for (int i = 0; i < per_process; i++) {
            std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
            uint32_t v = 0;
            if (reg_query_dword(&k, name.c_str(), &v) == REG_OK && v == static_cast<uint32_t>(p * 1000 + i))
                found++;
        }
    // All 120 values must be present with their own numbers.
    EXPECT_EQ(found, 2 * per_process);
    // No temporary files are left behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        // The lock file may stay beside the registry; a leftover under another name fails the
        // test.
        std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "REGISTRY.REG" || n == "REGISTRY.REG.lock") << n;
    }
}

TEST_F(RegistryTest, NoLogParameter)
{
    EXPECT_EQ(read_no_log_parameter(), 0);  // missing value: off, key created
    reg_key k;
    ASSERT_EQ(reg_open_key(nullptr, "SOFTWARE\\DomainNameService\\Parameters", &k), REG_OK);
    struct row {
        const char* line;
        int flag;
    } rows[] = {
        {"\"NoLogFlagSet\"=dword:00000001", 1},
        {"\"NoLogFlagSet\"=dword:00000002", 0},
        {"\"NoLogFlagSet\"=dword:00000000", 0},
        {"\"NoLogFlagSet\"=\"1\"", 0},
        {"\"nologflagset\"=dword:1", 1},
    };
    for (const row& r : rows) {
        write_file(file(), std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\DomainNameService\\Parameters]\n") +
                               r.line + "\n");
        EXPECT_EQ(read_no_log_parameter(), r.flag) << r.line;
    }
    // A malformed file: off, and the line is logged.
    write_file(file(), "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\nbroken\n");
    EXPECT_EQ(read_no_log_parameter(), 0);
    syslog_close();
    std::string log = read_file(dir.file("zonod95.log"));
    EXPECT_NE(log.find("REGISTRY.REG line 3: line is neither a section"), std::string::npos) << log;
}

}  // namespace
