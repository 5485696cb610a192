// The resolver and name-service paths, built once per process: a file
// under the Windows directory when it exists, else the system's own.
#include "compat/paths.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(ServicePaths, WindowsFilesWhenPresentElseTheSystemFiles)
{
    temp_dir win;
    setenv("windir", win.path().c_str(), 1);
    std::filesystem::create_directories(win.path() + "/SYSTEM32/DRIVERS/ETC");
    std::string etc = win.path() + "/SYSTEM32/DRIVERS/ETC/";
    write_file(etc + "HOSTS", "127.0.0.1 localhost\n");
    write_file(etc + "SERVICES", "domain 53/udp\n");
    write_file(win.path() + "/RESOLV.CONF", "nameserver 127.0.0.1\n");

    setup_compat_paths();
    setup_service_paths();
    EXPECT_EQ(std::string(path_hosts), etc + "HOSTS");
    EXPECT_STREQ(path_networks, "/etc/networks");
    EXPECT_EQ(std::string(path_resconf), win.path() + "/RESOLV.CONF");
    EXPECT_EQ(std::string(path_services), etc + "SERVICES");
    EXPECT_STREQ(path_protocols, "/etc/protocols");

    // Built once: later changes of the environment do not move them.
    temp_dir other;
    setenv("windir", other.path().c_str(), 1);
    setup_compat_paths();
    setup_service_paths();
    EXPECT_EQ(std::string(path_hosts), etc + "HOSTS");
    unsetenv("windir");
}

}  // namespace
