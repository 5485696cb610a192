// The control channel: a thread that reads requests from the control
// mailslot, checks who really sent them, turns them into request flags (and
// the few settings it changes itself: debug level, query logging, NoLog),
// wakes the main loop and replies to the sender.
//
// A request is one message of at most 120 bytes: four fields separated by
// white space, "MACHINE REPLYSLOT COMMAND ID", ending at its first zero byte
// or with the message.  The reply is "Ok", or the status text for "status",
// with its zero byte.
//
// Who may command the server: the permitted controllers, a registry value
// (CTL_PERMITTED_VALUE under SOFTWARE\DomainNameService\Parameters) holding
// computer names separated by blanks, tabs or commas; "." stands for this
// machine.  Without the value only this machine is permitted.  Beyond the
// name in the request, the sender itself is checked: on the local channel
// the kernel's credentials (the server's own user or root); on the remote
// channel (UDP over IPv4 or IPv6, only when the mailslot port is set) the
// source address, which must be an address of the named controller, and
// never one of this machine (requests from here take the local slot).
// An entry that is an IPv6 address, or a prefix of either family
// ("2001:db8::/32", "192.0.2.0/24"), names no computer (a request's machine
// field holds no colon or slash): it admits remote requests whose source
// address it holds, whatever other machine they name.  The reply goes to the
// socket the request came from, never to a machine named in the request.
//
// Threads: the control thread runs everything here except
// start_control_thread.  It writes need_stop, need_reload, need_dump,
// need_stats, the debug level, query_log and no_log; the main loop reads
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

#include "compat/mailslot.h"
#include "resolver/netaddr.h"

inline constexpr const char* CTL_SLOT_PATH = "\\\\.\\mailslot\\sd_dovrel";
inline constexpr size_t CTL_REQUEST_MAX = 120;  // bytes of a request
inline constexpr size_t CTL_MACHINE_MAX = 59;   // characters of the machine field
inline constexpr size_t CTL_SLOT_MAX = 19;      // of the reply slot field
inline constexpr size_t CTL_COMMAND_MAX = 43;   // of the command field
inline constexpr int CTL_POLL_MS = 5000;        // longest wait for a request
inline constexpr size_t CTL_REPLY_MAX = 160;    // reply with its zero byte (what the applet reads)

inline constexpr const char* CTL_PARAMETERS_KEY = "SOFTWARE\\DomainNameService\\Parameters";
inline constexpr const char* CTL_PERMITTED_VALUE = "PermittedControllers";
inline constexpr size_t CTL_CONTROLLERS_MAX = 32;     // names kept from the setting
inline constexpr size_t CTL_SETTING_TEXT_MAX = 1024;  // text of the setting, NUL included

// Log lines about refused or unknown requests: at most this many per
// window, then one line with the count of those left out.
inline constexpr int CTL_LOG_BURST = 10;
inline constexpr int CTL_LOG_WINDOW = 60;  // seconds

// ---- requests ------------------------------------------------------------
struct ctl_request {
    char cr_machine[CTL_MACHINE_MAX + 1];  // computer name of the requester
    char cr_slot[CTL_SLOT_MAX + 1];        // the requester's reply slot name
    char cr_command[CTL_COMMAND_MAX + 1];
    int32_t cr_id;  // request number
};

// Splits a message (len bytes; the text ends at the first zero byte) into
// the four fields.  0, or -1 when a field is missing or too long or the id
// is not a decimal 32-bit signed number (the request is then dropped).
// Text after the fourth field is ignored.
int ctl_parse_request(const uint8_t* msg, size_t len, ctl_request* out);

// The command words, in the order they are compared.
enum ctl_command {
    CTL_STOP,
    CTL_STATUS,
    CTL_DUMPDB,
    CTL_RELOAD,
    CTL_STATS,
    CTL_TRACE,
    CTL_NOTRACE,
    CTL_QUERYLOG,
    CTL_QRYLOG,
    CTL_NOLOG,
    CTL_LOG,
    CTL_UNKNOWN
};

// The first command word the command begins with (case-sensitive), or
// CTL_UNKNOWN.
ctl_command ctl_lookup_command(const char* command);

// The status reply into buf (at most bufsiz bytes with the NUL; cut to fit):
// version line, query log, NoLog flag, debug level.  Its length.
size_t ctl_status_text(char* buf, size_t bufsiz);

// Carries out an accepted request: sets the flag or setting, logs what the
// command logs, and writes the reply text into reply.  True when the main
// loop must be woken.
bool ctl_act(ctl_command cmd, char* reply, size_t replysiz);

// ---- actions of the main loop ------------------------------------------------
// The requests the main loop carries out; the control thread replies once
// the action is finished: "Ok", or CTL_FAILED and why.
enum ctl_action {
    CTL_ACTION_RELOAD,
    CTL_ACTION_DUMP,
    CTL_ACTION_STATS,
    CTL_ACTION_COUNT
};

inline constexpr const char* CTL_FAILED = "Failed: ";  // the start of a failure reply
inline constexpr int CTL_ACTION_WAIT_MS = 50000;       // longest wait for an action's end

// Control thread, before it raises the action's flag: the request's ticket.
uint64_t ctl_action_request(ctl_action a);

// Control thread: waits at most wait_ms for an action that covers ticket to
// finish.  0 and its result in why ("" for success), or -1 on time-out.
int ctl_action_wait(ctl_action a, uint64_t ticket, int wait_ms, char* why, size_t whysiz);

// Main thread, when it takes the action's flag and before it acts: the
// tickets this action covers (every request made so far).
uint64_t ctl_action_begin(ctl_action a);

// Main thread, when the action is over: why it failed, or null or "" for
// success.  Wakes the control thread's wait.
void ctl_action_done(ctl_action a, uint64_t covered, const char* why);

// ---- who may command -------------------------------------------------------
struct ctl_controllers {
    int cc_count;
    char cc_names[CTL_CONTROLLERS_MAX][CTL_MACHINE_MAX + 1];
};

// Fills out from a setting text: names separated by blanks, tabs or commas;
// a name longer than CTL_MACHINE_MAX characters is skipped, names past
// CTL_CONTROLLERS_MAX are ignored.  The number of names kept.
int ctl_parse_controllers(const char* text, ctl_controllers* out);

// The permitted controllers from the registry, or the default (this
// machine) when the value is absent.  An unreadable registry or a value
// that is not text is logged (at most once per CTL_LOG_WINDOW) and gives
// the default as well.
void ctl_read_controllers(ctl_controllers* out);

// True when a request's machine field names this machine ("." or the
// computer name, ignoring case).
bool ctl_is_this_machine(const char* machine);

// True when machine is one of the permitted controllers (names compared
// ignoring case; "." or this machine's name in the list stands for this
// machine, which a request may name either way).
bool ctl_permitted(const ctl_controllers& cc, const char* machine);

// Checks a parsed request and its real sender.  Null when it is to be acted
// on, else why not (for the log).  A datagram on the remote channel must
// come from an address of the machine it names, and never from this
// machine (loopback or an interface address).
const char* ctl_check_request(const ctl_controllers& cc, const ctl_request& rq, const mailslot_sender& from);

// True when addr is an address (IPv4 or IPv6) of the host name (or the
// address text itself).  Looks the name up (may wait for the resolver).
bool ctl_host_has_address(const char* name, const net_addr& addr);

// True when addr is an address of this machine: 127/8, ::1 or an address
// of one of its interfaces.
bool ctl_local_address(const net_addr& addr);

// True when an entry of the permitted controllers that is an IPv6 address
// or a prefix holds addr.
bool ctl_permitted_address(const ctl_controllers& cc, const net_addr& addr);

// ---- the thread -----------------------------------------------------------
// The id of the last request acted on; 0 at start.
extern int32_t last_request_id;

// Handles one message read from the slot: parse, duplicate test, checks,
// action, wake-up, reply (to from, through slot).
void ctl_handle_message(mailslot* slot, const uint8_t* msg, size_t len, const mailslot_sender* from);

// Starts the control thread: 0, or -1 when it cannot be started (errno set;
// the caller logs "_beginthread: (corvik thread) %m" and ends the server).
int start_control_thread();

// Makes the main loop's wait return at once.
void wake_main_loop();

// Writes text into out (outsiz bytes, cut to fit) with every byte outside
// printable ASCII as \DDD, for log lines and traces of request fields.
void ctl_printable(const char* text, char* out, size_t outsiz);
