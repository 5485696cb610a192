// Program start: paths, the resolver, the start-up file, the command line,
// the server argument and the choice of the default server.
#include "internal.h"

#include "compat/paths.h"
#include "compat/syslog.h"
#include "compat/timeofday.h"
#include "resolver/wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

using namespace pellor_detail;

#ifndef PELLOR_VERSION_TEXT
// Used when the build supplies no text of its own; "--version" prints it.
#define PELLOR_VERSION_TEXT "pellorgui"
#endif

namespace {

// The leading slash matters, because ReadStartupFile() joins this directly to the value of HOME.
constexpr const char* PATH_PELLORRC = "/.pellorrc";
constexpr const char* PATH_HELPFILE = "%windir%/SYSTEM32/pellor.help";  // NT
constexpr const char* PATH_95HELPFILE = "%windir%/pellor.help";

// Every allocation of the tool ends here when memory is exhausted.
void out_of_memory()
{
    std::fflush(stdout);
    std::fputs("*** Can't allocate memory\n", stderr);
    std::fflush(stderr);
    std::abort();
}

// Must run before ReadStartupFile(), which uses the path stored here. If expansion fails, the
// unexpanded text is kept, so both paths are set either way.
void expand_paths()
{
    if (expand_env_strings(PATH_PELLORRC, startup_file_path, sizeof startup_file_path) == 0) {
        syslog(LOG_ERR, "ExpandEnvironmentStrings(_PATH_PELLORRC) failed: %m\n");
        std::snprintf(startup_file_path, sizeof startup_file_path, "%s", PATH_PELLORRC);
    }
    const bool nt = is_nt();
    const char* help = nt ? PATH_HELPFILE : PATH_95HELPFILE;
    if (expand_env_strings(help, help_file_path, sizeof help_file_path) == 0) {
        syslog(LOG_ERR, nt ? "ExpandEnvironmentStrings(_PATH_HELPFILE) failed: %m\n"
                           : "ExpandEnvironmentStrings(_PATH_95HELPFILE) failed: %m\n");
        std::snprintf(help_file_path, sizeof help_file_path, "%s", help);
    }
}

// The caller keeps count within RES_MAXNS. DNS_PORT is stored just to complete the socket address:
// lookups take the address alone, and exchange() pairs it with server_port.
void use_server_list(const net_addr* addrs, int count)
{
    resolver.server_count = count;
    for (int i = 0; i < count; ++i)
        resolver.servers[i] = na_sockaddr(net_endpoint{addrs[i], DNS_PORT});
}

// The server named on the command line replaces the configured ones.  A
// name that gives no usable address is an error (false, after the
// message): the lookup must not quietly go to another server.
bool use_named_server(const char* name)
{
    in_addr a{};
    if (dotted_to_addr(name, &a)) {
        const net_addr v4 = na_from_v4(a.s_addr);
        use_server_list(&v4, 1);
        return true;
    }
    net_addr v6;
    // The colon test lets only text that can be an IPv6 address reach the parser; other text goes
    // on to the name lookup.
    if (std::strchr(name, ':') != nullptr && na_parse(name, &v6) == 0) {
        use_server_list(&v6, 1);
        return true;
    }
    // The configured servers are still in place during this lookup; the list is replaced once an
    // address is in hand.
    const host_record* h = host_by_name(name);
    if (h == nullptr) {
        std::fprintf(stderr, "*** Can't find server address for '%s': ", name);
        std::fprintf(stderr, "%d\n", host_lookup_error);
        std::fputc('\n', stderr);
        return false;
    }
    net_addr list[RES_MAXNS];
    int n = 0;
    // Addresses beyond RES_MAXNS are ignored, which keeps the list within what resolver.servers is
    // filled for.
    for (int i = 0; h->h_addr_list[i] != nullptr && n < RES_MAXNS; ++i) {
        const uint8_t* p = h->h_addr_list[i];
        if (h->h_addrtype == AF_INET) {
            uint32_t w;
            // Copied bytewise because the address bytes need not be aligned for a 32-bit read.
            // They stay in network order, as with s_addr above.
            std::memcpy(&w, p, 4);
            list[n++] = na_from_v4(w);
        } else {
            list[n++] = na_unmap(na_from_v6(p));
        }
    }
    if (n == 0) {
        std::fprintf(stderr, "*** Can't find server address for '%s': no address\n\n", name);
        return false;
    }
    use_server_list(list, n);
    return true;
}

}  // namespace

// The stream is a parameter because requested help goes to standard output and usage after an
// error to standard error.
void PrintUsage(FILE* out)
{
    std::fputs("Usage:\n", out);
    std::fputs("   pellor [-opt ...]             # interactive mode using default server\n", out);
    std::fputs("   pellor [-opt ...] - server    # interactive mode using 'server'\n", out);
    std::fputs("   pellor [-opt ...] host        # just look up 'host' using default server\n", out);
    std::fputs("   pellor [-opt ...] host server # just look up 'host' using 'server'\n", out);
}

// The file is optional: without HOME, with too long a path or with no file, the start goes on
// silently.
void ReadStartupFile()
{
    const char* home = std::getenv("HOME");
    // Using >= leaves room for the terminator.
    if (home == nullptr || std::strlen(home) + std::strlen(startup_file_path) >= size_t(PELLOR_PATH_MAX))
        return;
    char path[PELLOR_PATH_MAX];
    int n = std::snprintf(path, sizeof path, "%s%s", home, startup_file_path);
    if (n < 0 || size_t(n) >= sizeof path)
        return;
    FILE* f = std::fopen(path, "re");
    if (f == nullptr)
        return;
    char line[PELLOR_LINE_MAX];
    // Each line passes through ApplySetting(). A bad one is reported there and reading goes on,
    // unlike a bad command-line option, which ends the run.
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char* nl = std::strchr(line, '\n');
        // A last line without a newline also has no match here, but end of file is then set, so
        // nothing is skipped. For an over-long line, the part that fit is still applied.
        if (nl == nullptr && !std::feof(f)) {
            // Over-long: the rest of the line is dropped, not taken as a
            // line of its own.
            int c;
            while ((c = std::getc(f)) != EOF && c != '\n') {
            }
        }
        if (nl != nullptr) {
            // Drops the carriage return of a CRLF line, which would otherwise end up in the value.
            if (nl > line && nl[-1] == '\r')
                --nl;
            *nl = '\0';
        }
        (void)ApplySetting(line);
    }
    std::fclose(f);
}

// Makes this machine the default server. The query result is ignored, and the machine's own name,
// if available, replaces the name found for the loopback address.
void UseLocalServer()
{
    startup_server_address = na_from_v4(htonl(INADDR_LOOPBACK));
    (void)QueryByName(startup_server_address, C_IN, T_A, "127.0.0.1", &default_server, true);
    // The array starts zeroed and its last byte is withheld from gethostname(), so a name cut to
    // fit is still terminated.
    char host[PELLOR_NAME_MAX] = "";
    if (gethostname(host, sizeof host - 1) == 0)
        default_server.name = host;
}

// Takes the first configured server that can name its own address, which also shows that it
// answers. Returns 0 with default_server and startup_server_address set, or -1 when all were tried
// in vain.
int ChooseDefaultServer()
{
    if (resolver.server_count == 0) {
        UseLocalServer();
        return 0;
    }
    for (int i = 0; i < resolver.server_count && i < RES_MAXNS; ++i) {
        const net_addr a = na_sockaddr_addr(resolver.servers[i]);
        // The unspecified address stands for this machine, so the search ends here with the local
        // server.
        if (na_is_any(a)) {
            UseLocalServer();
            return 0;
        }
        const int r = QueryByAddress(a, a, &default_server);
        if (r == LOOKUP_OK) {
            startup_server_address = a;
            return 0;
        }
        char text[NA_TEXT_MAX];
        std::fprintf(stderr, "*** Can't find server name for address %s: %s\n", na_format(a, text, sizeof text),
                     ErrorText(r));
    }
    std::fputs("*** Default servers are not available\n", stderr);
    return -1;
}

// Runs the start in an order that matters: state reset, resolver, start-up file, then options, so
// the command line overrides the file. The default server is chosen last, when port, timeout and
// server list are final. Returns PELLOR_CONTINUE to go on, 0 after help or version, and 1 on
// failure.
int pellor_start(int argc, char** argv, pellor_args* args)
{
    std::set_new_handler(out_of_memory);
    // Writing to a TCP connection that the server has closed then returns an error, which
    // tcp_try() can report, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    syslog_set_sink(LOG_SINK_SYSTEM);
    pellor_state_reset();
    *args = pellor_args{};

    expand_paths();
    if (!(resolver.options & RES_OPT_INIT) && resolver_init() != 0) {
        std::fputs("*** Can't initialize resolver.\n", stderr);
        return 1;
    }
    FreeHostEntry(&default_server);
    ReadStartupFile();

    int i = 1;
    // A lone "-" ends the options as well: it takes the host's place and asks for interactive
    // mode.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        // Words that no setting can take: they name the program's own
        // switches.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::printf("%s\n", PELLOR_VERSION_TEXT);
            return 0;
        }
        if (std::strcmp(argv[i], "-t") == 0 || std::strcmp(argv[i], "--terminal") == 0) {
            args->force_terminal = true;
            continue;
        }
        // An option that is no setting ends the run before anything is
        // asked (ApplySetting has said which).
        if (ApplySetting(argv[i] + 1) != LOOKUP_OK) {
            PrintUsage(stderr);
            return 1;
        }
    }
    const int rest = argc - i;
    if (rest > 2) {
        PrintUsage(stderr);
        return 1;
    }
    // After the loop above, an argument that still starts with a dash can only be the lone "-", so
    // args->host stays unset.
    if (rest >= 1 && argv[i][0] != '-')
        args->host = argv[i];
    // Replaces the server list before ChooseDefaultServer() walks it.
    if (rest == 2 && !use_named_server(argv[i + 1]))
        return 1;
    if (ChooseDefaultServer() != 0)
        return 1;
    std::snprintf(default_server_name, sizeof default_server_name, "%s", default_server.name.c_str());
    return PELLOR_CONTINUE;
}
