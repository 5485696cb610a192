// The control thread: waits for requests on the control slot, hands each
// to ctl_handle_message, and replies to whoever really sent it.
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "compat/debug.h"
#include "compat/syslog.h"
#include "ctl.h"
#include "flags.h"

// Runs the control channel from thread start to reply. The starter launches a detached thread that
// creates the slot, optionally opens the remote port, and then loops reading messages. Each
// message is parsed, compared with the last accepted id, checked against the permitted
// controllers, carried out, and answered through the same slot. Refusals and unknown commands go
// to the log through a rate gate. The last id, the gate and the slot file's identity are plain
// variables without a lock, relying on one thread handling the messages.
int32_t last_request_id = 0;

namespace {

// The sender of a request for a log line: its socket path is the sender's
// choice, so it is made printable.
constexpr size_t SENDER_TEXT_MAX = (sizeof(sockaddr_un::sun_path) + 64) * 4;

void sender_text(const mailslot_sender* from, char* out, size_t outsiz)
{
    // With the 108-byte sun_path of Linux, raw holds 172 bytes, and the 688 bytes of
    // SENDER_TEXT_MAX have room for every character written as four.
    char raw[sizeof(sockaddr_un::sun_path) + 64];
    mailslot_sender_text(from, raw, sizeof raw);
    ctl_printable(raw, out, outsiz);
}

// Lines about refused and unknown requests are bounded: CTL_LOG_BURST per
// CTL_LOG_WINDOW seconds, then a count of what was left out.
struct log_gate {
    time_t lg_start = 0;
    int lg_logged = 0;
    int lg_dropped = 0;
};
log_gate violations;

bool gate_open(log_gate* g)
{
    time_t now = time(nullptr);
    // A new window starts on first use, after CTL_LOG_WINDOW seconds, or when the clock went
    // backwards. The count of dropped lines is written only here, so it appears with the next
    // refusal after the window has ended, not by a timer.
    if (g->lg_start == 0 || now < g->lg_start || now - g->lg_start >= CTL_LOG_WINDOW) {
        if (g->lg_dropped > 0)
            syslog(LOG_WARNING, "%d more invalid control requests in %d seconds not logged", g->lg_dropped,
                   CTL_LOG_WINDOW);
        g->lg_start = now;
        g->lg_logged = 0;
        g->lg_dropped = 0;
    }
    // With a burst of 10, the eleventh call in a window is the first to be counted and not logged.
    if (g->lg_logged >= CTL_LOG_BURST) {
        g->lg_dropped++;
        return false;
    }
    g->lg_logged++;
    return true;
}

void log_violation(const ctl_request& rq, const mailslot_sender& from, const char* why)
{
    if (!gate_open(&violations))
        return;
    // A byte can grow to four characters as \DDD, so 43 command characters need at most 172 bytes
    // plus the NUL.
    char command[CTL_COMMAND_MAX * 4 + 1];
    char machine[CTL_MACHINE_MAX * 4 + 1];
    ctl_printable(rq.cr_command, command, sizeof command);
    ctl_printable(rq.cr_machine, machine, sizeof machine);
    syslog(LOG_WARNING, "Invalid control code (possible security violation): %s from machine=%s", command,
           machine);
    // A null why marks a permitted sender with an unknown command word; nothing was refused, so
    // the second line is left out.
    if (why != nullptr) {
        char sender[SENDER_TEXT_MAX];
        sender_text(&from, sender, sizeof sender);
        syslog(LOG_NOTICE, "control request refused (%s); sent by %s", why, sender);
    }
}

void reply(mailslot* slot, const mailslot_sender* from, ctl_command cmd, const char* text)
{
    // The added 1 sends the zero byte that ends the reply.
    int rc = mailslot_reply(slot, from, text, std::strlen(text) + 1);
    if (rc == MS_OK)
        return;
    char sender[SENDER_TEXT_MAX];
    sender_text(from, sender, sizeof sender);
    // The applet closes its slot right after sending "stop": that reply
    // always finds nobody.
    if (cmd == CTL_STOP) {
        ddt_printf_shared(1, "reply to stop not delivered to %s: %s\n", sender, mailslot_strerror(rc));
        return;
    }
    char shown[CTL_REPLY_MAX * 4 + 1];
    ctl_printable(text, shown, sizeof shown);
    syslog(LOG_WARNING, "Cannot open outgoing mailslot: %s ... response was %s !\n", sender, shown);
}

// Ours to remove at exit: the slot's socket file, if it is still the one
// the thread made.
char slot_file[sizeof(sockaddr_un::sun_path)];
dev_t slot_dev;
ino_t slot_ino;

void remove_slot_file()
{
    struct stat st;
    // Device and inode must still match, so a socket that another process has since made at the
    // same path is left alone. lstat looks at the path itself and does not follow a symbolic link.
    if (slot_file[0] != '\0' && lstat(slot_file, &st) == 0 && st.st_dev == slot_dev && st.st_ino == slot_ino)
        unlink(slot_file);
}

// The action of the main loop a command waits for, or -1.
int action_of(ctl_command cmd)
{
    switch (cmd) {
    case CTL_RELOAD:
        return CTL_ACTION_RELOAD;
    case CTL_DUMPDB:
        return CTL_ACTION_DUMP;
    case CTL_STATS:
        return CTL_ACTION_STATS;
    default:
        return -1;
    }
}

void control_thread()
{
    mailslot slot;
    if (mailslot_create(&slot, CTL_SLOT_PATH, CTL_POLL_MS) != MS_OK) {
        int err = errno;
        syslog(LOG_ERR, "CreateMailSlot for corvik communications failed: %m");
        ddt_printf_shared(1, "CreateMailslot for corvik communications failed error = %d\n", err);
        return;
    }
    std::memcpy(slot_file, slot.m_path, sizeof slot_file);
    slot_dev = slot.m_dev;
    slot_ino = slot.m_ino;
    std::atexit(remove_slot_file);

    int port = mailslot_remote_port();
    if (port > 0) {
        // Every address of both families; a machine without IPv6 takes
        // requests over IPv4 alone.
        in_addr any{};
        any.s_addr = htonl(INADDR_ANY);
        const bool v4 = mailslot_listen_remote(&slot, &any, uint16_t(port)) == MS_OK;
        if (!v4)
            syslog(LOG_ERR, "mailslot port %d for remote control: %m", port);
        const bool v6 = mailslot_listen_remote6(&slot, &in6addr_any, uint16_t(port)) == MS_OK;
        if (!v6 && errno != EAFNOSUPPORT)
            syslog(v4 ? LOG_NOTICE : LOG_ERR, "mailslot port %d for remote control over IPv6: %m", port);
        if (v4 || v6)
            syslog(LOG_NOTICE, "remote control requests accepted on UDP port %d", port);
    }

    uint8_t buf[CTL_REQUEST_MAX];
    for (;;) {
        mailslot_sender from{};
        int n = mailslot_read(&slot, buf, sizeof buf, &from);
        if (n == MS_E_TIMEOUT || n == MS_E_TOO_BIG || n == 0)
            continue;  // nothing came, or a message too large (already dropped), or an empty one
        if (n < 0) {
            int err = errno;
            syslog(LOG_ERR, "Error in GetMailSlotInfo: %m");
            ddt_printf_shared(1, "Error in GetMailSlotInfo error = %d\n", err);
            sleep(CTL_POLL_MS / 1000);
            continue;
        }
        ctl_handle_message(&slot, buf, size_t(n), &from);
    }
}

void* control_thread_main(void*)
{
    control_thread();
    return nullptr;
}

}  // namespace

void wake_main_loop()
{
    ns_wakeup();
}

void ctl_handle_message(mailslot* slot, const uint8_t* msg, size_t len, const mailslot_sender* from)
{
    ctl_request rq{};
    if (ctl_parse_request(msg, len, &rq) != 0) {
        ddt_printf_shared(1, "CORVIK request of %zu bytes dropped: not four fields within their limits\n", len);
        return;
    }
    if (ddt_on(1)) {
        char command[CTL_COMMAND_MAX * 4 + 1];
        char machine[CTL_MACHINE_MAX * 4 + 1];
        char rslot[CTL_SLOT_MAX * 4 + 1];
        ctl_printable(rq.cr_command, command, sizeof command);
        ctl_printable(rq.cr_machine, machine, sizeof machine);
        ctl_printable(rq.cr_slot, rslot, sizeof rslot);
        ddt_printf_shared(1, "CORVIK remote command \"%s\" from machine %s with id %d reply to %s\n", command, machine,
                          int(rq.cr_id), rslot);
    }
    if (rq.cr_id == last_request_id) {
        ddt_printf_shared(1, "CORVIK request id %d seen last; dropped\n", int(rq.cr_id));
        return;
    }
    ctl_controllers cc;
    ctl_read_controllers(&cc);
    const char* why = ctl_check_request(cc, rq, *from);
    ctl_command cmd = ctl_lookup_command(rq.cr_command);
    char text[CTL_REPLY_MAX];
    if (why != nullptr) {
        log_violation(rq, *from, why);
        return;
    }
    last_request_id = rq.cr_id;

    if (cmd == CTL_UNKNOWN)
        log_violation(rq, *from, nullptr);
    if (cmd == CTL_STOP) {
        // Replied before the flag is raised: the process may be gone an
        // instant later.
        reply(slot, from, cmd, "Ok");
        ctl_act(cmd, text, sizeof text);
        wake_main_loop();
        return;
    }
    int action = action_of(cmd);
    uint64_t ticket = action >= 0 ? ctl_action_request(ctl_action(action)) : 0;
    if (ctl_act(cmd, text, sizeof text))
        wake_main_loop();
    if (action >= 0) {
        // The reply waits for the action's end: it says how it went, and a
        // file it writes is complete when the requester hears "Ok".
        char result[CTL_REPLY_MAX - 8];  // room for CTL_FAILED before it
        if (ctl_action_wait(ctl_action(action), ticket, CTL_ACTION_WAIT_MS, result, sizeof result) != 0)
            std::snprintf(text, sizeof text, "%s%s still running after %d seconds", CTL_FAILED, rq.cr_command,
                          CTL_ACTION_WAIT_MS / 1000);
        else if (result[0] != '\0')
            std::snprintf(text, sizeof text, "%s%s", CTL_FAILED, result);
    }
    reply(slot, from, cmd, text);
}

// Success means only that the thread exists; a slot that cannot be created shows up later, in the
// log.
int start_control_thread()
{
    // The thread takes no signals: they go to the main thread, whose
    // handlers raise the flags.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the mask of its creator, so signals are blocked before pthread_create
    // and the caller's own mask is put back afterwards. Blocking them inside the thread would
    // leave a gap at its start.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&tid, &attr, control_thread_main, nullptr);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        // pthread_create returns its error code and need not set errno, which the caller's %m
        // relies on.
        errno = rc;
        return -1;
    }
    return 0;
}
