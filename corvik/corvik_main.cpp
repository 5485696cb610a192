// corvik: the command-line front end of the control applet's engine.  One
// command per run; the message-list lines go to standard output as the
// dialog would show them; the exit status says whether the command worked.
#include "corvik.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifndef ZONOD_VERSION_TEXT
// Fallback for a build that defines no version text; --version then prints "corvik (zonod95)".
#define ZONOD_VERSION_TEXT "zonod95"
#endif

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* USAGE =
    "usage: corvik [-s SERVER] [-n] [-r] COMMAND\n"
    "       corvik seteditor TEXT | setserver TEXT\n"
    "       corvik --help | --version\n"
    "\n"
    "commands:\n"
    "  status     show the server's version, query log, NoLog flag and debug level\n"
    "  stop       ask the server to stop (it acknowledges before it goes)\n"
    "  start      start the server on this machine, unless it answers already\n"
    "  restart    stop the server, wait for it to end, start it again\n"
    "  reload     reload the boot file and the zones\n"
    "  dumpdb     write the database dump and open it in the editor\n"
    "  stats      append the statistics and open them in the editor\n"
    "  trace      raise the debug level by one\n"
    "  notrace    turn debug tracing off\n"
    "  querylog   turn query logging on or off\n"
    "  nolog      keep informational messages out of the log\n"
    "  log        log informational messages again\n"
    "  editlog    open the server's log file in the editor\n"
    "  seteditor TEXT  store the editor command\n"
    "  setserver TEXT  store the server commanded by default (\"\" for this machine)\n"
    "\n"
    "options:\n"
    "  -s SERVER  command SERVER (\\\\NAME or NAME, \"\" for this machine) this time\n"
    "  -n         do not open the dump or statistics file in the editor\n"
    "  -r         with nolog or log: also store the setting, as the dialog's check box\n"
    "\n"
    "exit status: 0 success, 1 the command failed, 2 usage error\n";

enum command_flags : unsigned {
    CMD_LOCAL_ONLY = 1,
    CMD_TAKES_TEXT = 2
};

// c_run gets the prepared state and returns 0 for success; main turns any other result into exit
// status 1.
struct command_row {
    const char* c_name;
    int (*c_run)(corvik_state*);
    unsigned c_flags;
};

// The two rows with a null c_run exist so that the parser knows their names and that they take a
// text. main must handle such a row in a branch of its own before it reaches the call through
// c_run.
const command_row commands[] = {
    {"status", corvik_server_status, 0},
    {"stop", corvik_stop_server, 0},
    {"start", corvik_start_server, CMD_LOCAL_ONLY},
    {"restart", corvik_restart_server, CMD_LOCAL_ONLY},
    {"reload", corvik_reload_database, 0},
    {"dumpdb", corvik_dump_database, 0},
    {"stats", corvik_dump_statistics, 0},
    {"trace", corvik_increment_trace, 0},
    {"notrace", corvik_trace_off, 0},
    {"querylog", corvik_toggle_querylog, 0},
    {"nolog", corvik_disable_logging, 0},
    {"log", corvik_enable_logging, 0},
    {"editlog", corvik_edit_log, 0},
    {"seteditor", nullptr, CMD_TAKES_TEXT},
    {"setserver", nullptr, CMD_TAKES_TEXT},
};

// Called by the message list for a line as it is added. The flush makes the line appear at once
// even when standard output is a pipe, which matters because a command may then wait for seconds.
void print_line(void*, const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Returns the exit status so that the parser can report and leave in one return statement.
int usage_error(const char* text)
{
    std::fprintf(stderr, "corvik: %s\n%s", text, USAGE);
    return EXIT_USAGE;
}

// A server name typed without its two backslashes gets them, so that
// "-s ns1" means the machine ns1 (a name of two letters would otherwise
// count as blank-like, that is, as this machine).
std::string server_argument(const char* text)
{
    // "ns1" becomes "\\ns1", while "\\ns1" stays as typed. Empty text and text starting with a
    // blank also pass unchanged, so that corvik_set_server can still recognise the blank-like
    // forms that mean this machine.
    if (text[0] == '\0' || text[0] == ' ' || std::strncmp(text, "\\\\", 2) == 0)
        return text;
    return std::string("\\\\") + text;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* server = nullptr;
    bool no_edit = false;
    bool store_nolog = false;
    const command_row* cmd = nullptr;
    const char* text = nullptr;

    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-V") == 0) {
            std::printf("corvik (%s)\n", ZONOD_VERSION_TEXT);
            return EXIT_OK;
        }
        if (std::strcmp(a, "-s") == 0) {
            if (i + 1 >= argc)
                return usage_error("-s needs a server");
            server = argv[++i];
        } else if (std::strcmp(a, "-n") == 0) {
            no_edit = true;
        } else if (std::strcmp(a, "-r") == 0) {
            store_nolog = true;
        } else if (a[0] == '-' && a[1] != '\0') {
            return usage_error((std::string("unknown option ") + a).c_str());
        } else if (cmd == nullptr) {
            for (const command_row& row : commands)
                if (std::strcmp(a, row.c_name) == 0)
                    cmd = &row;
            if (cmd == nullptr)
                return usage_error((std::string("unknown command ") + a).c_str());
        } else if ((cmd->c_flags & CMD_TAKES_TEXT) != 0 && text == nullptr) {
            text = a;
        } else {
            return usage_error((std::string("unexpected argument ") + a).c_str());
        }
    }
    if (cmd == nullptr)
        return usage_error("no command");
    if ((cmd->c_flags & CMD_TAKES_TEXT) != 0 && text == nullptr)
        return usage_error((std::string(cmd->c_name) + " needs a text").c_str());
    bool nolog_command = std::strcmp(cmd->c_name, "nolog") == 0 || std::strcmp(cmd->c_name, "log") == 0;
    if (store_nolog && !nolog_command)
        return usage_error("-r goes with nolog or log");

    corvik_state s;
    s.list.cl_on_add = print_line;
    corvik_init(&s);
    corvik_private_reply_slot(&s);
    s.edit_dumps = !no_edit;
    corvik_read_settings(&s);
    if (s.settings_error[0] != '\0')
        std::fprintf(stderr, "corvik: %s\n", s.settings_error);
    corvik_determine_target(&s);
    if (server != nullptr)
        (void)corvik_set_server(&s, server_argument(server).c_str(), false);

    if (std::strcmp(cmd->c_name, "seteditor") == 0) {
        if (corvik_set_editor(&s, text) != 0) {
            std::fprintf(stderr, "corvik: cannot store the editor\n");
            return EXIT_FAILED;
        }
        return EXIT_OK;
    }
    if (std::strcmp(cmd->c_name, "setserver") == 0) {
        if (corvik_set_server(&s, server_argument(text).c_str(), true) != 0) {
            std::fprintf(stderr, "corvik: cannot store the server\n");
            return EXIT_FAILED;
        }
        corvik_show(&s, "Ready for Request");
        return EXIT_OK;
    }
    if ((cmd->c_flags & CMD_LOCAL_ONLY) != 0 && (!s.is_local || s.is_nt)) {
        std::fprintf(stderr, "corvik: %s: only for the server of this machine (%s), and not on the NT platform\n",
                     cmd->c_name, s.local_unc);
        return EXIT_USAGE;
    }
    if (store_nolog) {
        if (!s.is_local) {
            std::fprintf(stderr, "corvik: -r: the setting is stored only for the server of this machine (%s)\n",
                         s.local_unc);
            return EXIT_USAGE;
        }
        return corvik_logging_checkbox(&s, std::strcmp(cmd->c_name, "nolog") == 0) == 0 ? EXIT_OK : EXIT_FAILED;
    }
    return cmd->c_run(&s) == 0 ? EXIT_OK : EXIT_FAILED;
}
