// Fixture of the loader and boot file tests.
#include "load_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "check_names.h"
#include "compat/syslog.h"
#include "flags.h"
#include "master_file.h"
#include "settings.h"

namespace {

// A services and a protocols file of our own under a Windows directory
// made for the test program, so that WKS lookups do not depend on the host.
struct service_files {
    service_files()
    {
        // mkdtemp fills in the X's in place, so the template has to be a writable array; d then
        // points into it, and root keeps a copy that outlives the constructor.
        char tmpl[] = "/tmp/zonod-load-win-XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (d == nullptr)
            return;
        root = d;
        std::filesystem::create_directories(root + "/SYSTEM32/DRIVERS/ETC");
        std::ofstream(root + "/SYSTEM32/DRIVERS/ETC/SERVICES")
            << "# test services\nsmtp 25/tcp mail\ndomain 53/tcp\ndomain 53/udp\nhttp 80/tcp www\n"
               "big 1024/tcp\n";
        std::ofstream(root + "/SYSTEM32/DRIVERS/ETC/PROTOCOL")
            << "# test protocols\ntcp 6 TCP\nudp 17 UDP\n";
        // If the folder could not be made, the early return above leaves windir as it was and root
        // empty, and the destructor then removes nothing.
        setenv("windir", root.c_str(), 1);
        owner = getpid();
    }
    ~service_files()
    {
        // Only the process that made the folder removes it (not the child
        // of a death test, which ends through exit()).
        if (!root.empty() && getpid() == owner) {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        }
    }
    std::string root;
    pid_t owner = 0;
};
// Built during static initialization, so windir is already set when main runs the first test.
service_files the_service_files;

}  // namespace

void load_reset_all()
{
    db_tables_reset();
    settings_free_lists();
    no_recursion = no_fetch_glue = query_log = forward_only = fake_iquery = 0;
    transfers_in_limit = 10;
    transfers_per_ns_limit = 2;
    forward_only_retry = 4;
    check_names_defaults();
    reloading = 0;
    need_maint = false;
}

void LoadTest::SetUp()
{
    // dir_ is about to be overwritten and TearDown removes only the folder it names, so the old
    // one has to go here.
    if (!dir_.empty()) {  // SetUp called again inside a test: start afresh
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    char tmpl[] = "/tmp/zonod-load-XXXXXX";
    const char* d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    dir_ = d;
    // log_text reads zonod95.log from this folder, so the variable is set, and a log still open is
    // closed, before the test loads anything.
    setenv("ZONOD_SYSTEM_DIR", (dir_ + "/").c_str(), 1);
    syslog_close();
    load_reset_all();
    ASSERT_EQ(db_tables_new(), 0);
    tt.tv_sec = time(nullptr);
}

void LoadTest::TearDown()
{
    load_reset_all();
    syslog_close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string LoadTest::write_file(const std::string& name, const std::string& text)
{
    std::string p = path(name);
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before a caller loads it.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

int LoadTest::add_zone(const char* origin, uint8_t type, int cls)
{
    return zone_slot(origin, type, cls);
}

int LoadTest::load_text(int zone, const std::string& text, const char* name)
{
    std::string p = write_file(name, text);
    return db_load(p.c_str(), zones[zone].z_origin, &zones[zone], nullptr);
}

std::string LoadTest::log_text()
{
    std::ifstream in(dir_ + "/zonod95.log");
    std::stringstream ss;
    // If no log exists yet nothing is copied, and the result is an empty string.
    ss << in.rdbuf();
    return ss.str();
}

std::vector<datum*> LoadTest::records(const char* name, int type, hash_table* htp)
{
    return records_at(name, type, htp);
}

std::vector<uint8_t> data_of(const datum* dp)
{
    return std::vector<uint8_t>(dp->d_data, dp->d_data + dp->d_size);
}

std::vector<uint8_t> bytes(std::initializer_list<int> b)
{
    std::vector<uint8_t> v;
    // Only the low eight bits are kept: 300 would become 44.
    for (int x : b)
        v.push_back(uint8_t(x));
    return v;
}

std::vector<uint8_t> name_form(const char* name)
{
    // The extra byte is the NUL, so "" gives one zero byte, the form of the root name.
    return std::vector<uint8_t>(name, name + strlen(name) + 1);
}

std::vector<uint8_t> str_form(const std::string& s)
{
    // "two" gives 3, t, w, o, and an empty string a single 0. The length has to fit in one byte,
    // so s may hold at most 255 characters.
    std::vector<uint8_t> v(s.size() + 1);
    v[0] = uint8_t(s.size());
    if (!s.empty())
        memcpy(v.data() + 1, s.data(), s.size());
    return v;
}
