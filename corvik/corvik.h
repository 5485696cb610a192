// The control applet's engine: its settings, the target machine, the
// mailslot exchange with the name server, the actions of every button, the
// starting of the server and the editor, and the message list.  It has no
// window: a front end (the command-line program, a dialog) shows the
// message list and the button states it keeps, and calls the actions.
//
// Everything runs on the caller's thread; waits block it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "compat/mailslot.h"
#include "compat/paths.h"

inline constexpr size_t CORVIK_EDITOR_MAX = 100;  // "Editor": 99 characters and the NUL
inline constexpr size_t CORVIK_SERVER_MAX = 50;   // "Server": 49 characters and the NUL
inline constexpr size_t CORVIK_UNC_MAX = 2 + COMPUTER_NAME_MAX;
inline constexpr size_t CORVIK_SLOT_PATH_MAX = CORVIK_UNC_MAX + 24;
inline constexpr size_t CORVIK_REPLY_MAX = 160;    // bytes of a reply read
inline constexpr size_t CORVIK_REPLY_PRESET = 50;  // blanks the reply buffer holds before a read
inline constexpr size_t CORVIK_LIST_LINES = 100;   // lines the message list keeps
inline constexpr size_t CORVIK_LINE_MAX = 3000;    // buffer a line is assembled in
inline constexpr size_t CORVIK_REQUEST_MAX = 256;

inline constexpr const char* CORVIK_DEFAULT_EDITOR = "notepad.exe";
inline constexpr const char* CORVIK_REPLY_SLOT_NAME = "sd_corvikcp";
inline constexpr const char* CORVIK_REPLY_FAILED = "Failed: ";  // the start of the server's failure reply
inline constexpr const char* CORVIK_SERVER_SLOT_SUFFIX = "\\mailslot\\sd_dovrel";
inline constexpr const char* CORVIK_PARAMETERS_KEY = "SOFTWARE\\DomainNameService\\Parameters";
inline constexpr const char* CORVIK_NT_PARAMETERS_KEY = "SYSTEM\\CurrentControlSet\\Services\\DomainNameService\\Parameters";

// The server's files the applet opens in the editor, in the system directory.
inline constexpr const char* CORVIK_DUMP_FILE = "ZONDUMP.DB";
inline constexpr const char* CORVIK_STATS_FILE = "ZONOD.STS";
inline constexpr const char* CORVIK_LOG_FILE = "zonod95.log";

// Waits in milliseconds.  The defaults are the applet's; the environment
// variable CORVIK_WAIT_PERCENT (1 to 1000) scales them all, so tests run
// quickly and slow links can wait longer.
struct corvik_waits {
    int cw_reply = 7000;          // read time-out of the reply slot
    int cw_action = 60000;        // for the reply to reload, dumpdb and stats (sent when done)
    int cw_start = 2000;          // after starting the server, before probing it
    int cw_shutdown = 7000;       // restart: after sending "stop", before starting
    int cw_failed_start = 10000;  // after the server program could not be started
    int cw_idle = 5000;           // at most, for a started server to open its slot
    int cw_editor = 1000;         // before starting the editor
};

// The message list: the newest line last, at most CORVIK_LIST_LINES lines.
// A front end hears of every change through the two hooks (either may be
// null): on_add after a line was added, on_drop after the oldest was
// deleted.
struct corvik_list {
    std::deque<std::string> cl_lines;
    void (*cl_on_add)(void* ctx, const char* line) = nullptr;
    void (*cl_on_drop)(void* ctx) = nullptr;
    void* cl_ctx = nullptr;
};

// Adds a text: one line per newline-separated part, a tab as five blanks,
// a carriage return as a blank, each line cut at CORVIK_LINE_MAX - 1
// characters.  A final newline adds no empty line; an empty text adds one.
void corvik_list_add(corvik_list* list, const char* text);

// Which buttons a front end enables; kept by corvik_determine_target and
// corvik_show_state.
struct corvik_buttons {
    bool cb_start = false;
    bool cb_stop = true;
    bool cb_restart = false;
    bool cb_edit_log = true;
    bool cb_nolog_box = false;  // the NoLog check box (local target only)
};

struct corvik_state {
    bool is_nt = false;                        // the platform counts as Windows NT (compat is_nt)
    char editor[CORVIK_EDITOR_MAX] = {};       // editor command, split into words when run
    char server_text[CORVIK_SERVER_MAX] = {};  // "" means this machine
    bool use_local_name = true;                // the server text was empty or blank-like
    char computer_name[COMPUTER_NAME_MAX] = {};
    char local_unc[CORVIK_UNC_MAX + 1] = {};  // "\\" and the computer name
    char target[CORVIK_UNC_MAX + 1] = {};     // local_unc, or the server text as typed
    bool is_local = true;                     // target equals local_unc exactly
    char server_mailslot[CORVIK_SLOT_PATH_MAX] = {};
    char system_dir[PATH_TEXT_MAX] = {};      // ends in "/"
    char windows_dir[PATH_TEXT_MAX] = {};     // ends in "/"; the started server's working directory
    bool running = false;                     // the state last shown
    bool nolog = false;                       // last known NoLog setting
    bool edit_dumps = true;                   // open the dump and statistics files after writing them
    char server_program[PATH_TEXT_MAX] = {};  // the server program to start; "" for corvik_server_program's
    corvik_buttons buttons;
    corvik_waits waits;
    int last_error = 0;                             // errno of the last failed platform call
    int32_t last_id = 0;                            // identifier of the last request sent
    char settings_error[PATH_TEXT_MAX + 200] = {};  // why the registry could not be read, or ""

    // The exchange: both slots are open exactly while handles_open.
    bool handles_open = false;
    mailslot reply_slot;
    mailslot_target server_slot{};
    char prefix[COMPUTER_NAME_MAX + 26] = {};  // computer name, the reply slot's name, " "
    // The reply slot's name: the applet's fixed one, or one of this process
    // (corvik_private_reply_slot) so that runs at the same time do not
    // collide.
    char reply_slot_name[24] = "sd_corvikcp";

    corvik_list list;
};

// ---- rules without side effects ----

// True when a server text begins with two blanks or has at most two characters.
[[nodiscard]] bool corvik_blank_like(const char* text);

// True when a reply counts as success for a command other than "status".
[[nodiscard]] bool corvik_reply_ok(const char* reply);

// An error number with its meaning ("2 (No such file or directory)"), or
// the bare "0" when no system call failed (a reply that was not "Ok").
[[nodiscard]] std::string corvik_error_text(int err);

// The server's reason when a reply is a failure reply (CORVIK_REPLY_FAILED
// and why), else null.
[[nodiscard]] const char* corvik_reply_failure(const char* reply);

// local_unc, target, is_local and server_mailslot from computer_name,
// use_local_name and server_text; enables Start and Restart when local.
void corvik_compute_target(corvik_state* s);

// The button states for running or stopped (remembered in s->running).
void corvik_show_state(corvik_state* s, bool running);

// The next request identifier: the millisecond tick count, never 0 and
// never the identifier sent last.
[[nodiscard]] int32_t corvik_next_id(corvik_state* s);

// Splits an editor command at blanks and tabs.
void corvik_split_words(const char* text, std::deque<std::string>* words);

// ---- set-up ----

// Platform, directories and waits.  Call first.
void corvik_init(corvik_state* s);

// Reads "Editor" and "Server" with their defaults and blank-like rules,
// writing back the corrected texts as the dialog does at its start.
void corvik_read_settings(corvik_state* s);

// Takes the computer name and computes the target (shows the failure).
void corvik_determine_target(corvik_state* s);

// The dialog's start: settings, target, "Ready for Request", a quiet probe
// and its state, and the NoLog check box from the registry when local.
void corvik_dialog_start(corvik_state* s);

// Adds a formatted text to the message list.
void corvik_show(corvik_state* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- the exchange ----

// Creates the reply slot and opens the server's slot.  0, or -1 after
// showing why (nothing is shown when quiet).
[[nodiscard]] int corvik_open_exchange(corvik_state* s, bool quiet);
void corvik_close_exchange(corvik_state* s);

// Sends a command word and reads the reply into reply (at least
// CORVIK_REPLY_MAX + 1 bytes; it holds 50 blanks when no reply came).
// Only a reply from the server's own slot counts.  For every command but
// "status" the reply must begin with "Ok".  0, or -1 after showing why.
[[nodiscard]] int corvik_send_command(corvik_state* s, const char* word, char* reply);

// Gives this process a reply slot name of its own (corvik runs; the
// applet keeps its fixed one).
void corvik_private_reply_slot(corvik_state* s);

// Sends "stop" and waits for the server's "Ok".  0, or -1 (last_error set;
// nothing shown).
[[nodiscard]] int corvik_send_stop(corvik_state* s);

// Sends "status" and waits for any reply: true when the server answered.
[[nodiscard]] bool corvik_probe(corvik_state* s, bool quiet);

// ---- processes ----

// Starts the server program detached (no terminal, standard files on
// /dev/null, its own session, working directory the Windows directory):
// server_program when set, else "zonod95" beside this program, else at its
// installed path.  Waits until
// it opens its control slot, ends, or cw_idle passes.  0, or -1 after
// showing why and waiting cw_failed_start.
[[nodiscard]] int corvik_start_program(corvik_state* s);

// The server program corvik_start_program runs, into dst.
void corvik_server_program(char* dst, size_t dstsiz);

// How the server of this machine was last started, from the file it
// writes beside its PID file (<windir>/ZONOD.ARGS).  Taken only from a
// regular file of root or of this user that nobody else may write: its
// arguments are given to the program this applet starts.
struct corvik_started {
    bool under_systemd = false;    // a service manager started it
    std::string cwd;               // its working directory
    std::deque<std::string> args;  // its arguments after the program's name
};
[[nodiscard]] bool corvik_read_started(const corvik_state* s, corvik_started* out);

// The service manager's unit of the server, and the program that drives
// it (CORVIK_SYSTEMCTL when set, else systemctl on PATH).
inline constexpr const char* CORVIK_UNIT = "zonod95.service";

// True when the server of this machine runs under the service manager:
// its last start says so, or the unit is active.
[[nodiscard]] bool corvik_under_systemd(corvik_state* s);

// Runs "systemctl VERB zonod95.service" and waits for it, after saying so
// in the message list.  0 when it succeeded, else -1 (shown).
[[nodiscard]] int corvik_systemctl(corvik_state* s, const char* verb);

// Opens system_dir + file in the editor, detached: the editor's words and
// the path as one more argument, without a shell.  Refused for a remote
// target, and for the log on Windows NT.  0, or -1 after showing why.
[[nodiscard]] int corvik_edit_file(corvik_state* s, const char* file, bool is_log);

// ---- the buttons: 0 on success, -1 on failure (shown) ----

int corvik_start_server(corvik_state* s);
int corvik_stop_server(corvik_state* s);
int corvik_restart_server(corvik_state* s);
int corvik_server_status(corvik_state* s);
int corvik_dump_database(corvik_state* s);
int corvik_dump_statistics(corvik_state* s);
int corvik_reload_database(corvik_state* s);
int corvik_increment_trace(corvik_state* s);
int corvik_trace_off(corvik_state* s);
int corvik_toggle_querylog(corvik_state* s);
int corvik_disable_logging(corvik_state* s);
int corvik_enable_logging(corvik_state* s);
int corvik_logging_checkbox(corvik_state* s, bool checked);
int corvik_edit_log(corvik_state* s);

// Set (editor): stores the text (cut to 99 characters) as "Editor".
int corvik_set_editor(corvik_state* s, const char* text);
// Set (server): the text cut to 49 characters becomes the server text
// (stored as "Server" when store); blank-like means this machine.  Then the
// target and the button states are brought up to date.  -1 when storing
// failed (nothing else then changes).
int corvik_set_server(corvik_state* s, const char* text, bool store);
