// One exchange with the server: the reply slot and the server's slot, a
// request of four fields sent from the reply slot, and the one-line reply.
#include "corvik.h"
#include "corvik_clock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Writes prefix, word, a blank and a fresh identifier, with the final
// zero byte.  MS_OK or the layer's failure (errno in last_error).
int write_request(corvik_state* s, const char* word)
{
    char msg[CORVIK_REQUEST_MAX];
    int n = std::snprintf(msg, sizeof msg, "%s%s %d", s->prefix, word, static_cast<int>(corvik_next_id(s)));
    if (n < 0 || static_cast<size_t>(n) >= sizeof msg) {
        s->last_error = EMSGSIZE;
        return MS_E_TOO_BIG;
    }
    int rc = mailslot_write_from(&s->reply_slot, &s->server_slot, msg, static_cast<size_t>(n) + 1);
    if (rc != MS_OK)
        s->last_error = errno;
    return rc;
}

// Reads the server's reply into buf (CORVIK_REPLY_MAX bytes), within
// wait_ms.  Messages from anyone but the server's slot are not the reply
// and are passed over.  The reply's size, or the layer's failure.
int read_reply(corvik_state* s, char* buf, int wait_ms)
{
    long deadline = corvik_now_ms() + wait_ms;
    for (;;) {
        long left = deadline - corvik_now_ms();
        mailslot_set_timeout(&s->reply_slot, left > 0 ? static_cast<int>(left) : 0);
        mailslot_sender from{};
        int rc = mailslot_read(&s->reply_slot, buf, CORVIK_REPLY_MAX, &from);
        bool from_server = mailslot_sender_is(&from, &s->server_slot);
        if (rc == MS_E_TIMEOUT || (rc < 0 && rc != MS_E_TOO_BIG) || from_server) {
            if (rc < 0)
                s->last_error = errno;
            return rc;
        }
    }
}

}  // namespace

int corvik_open_exchange(corvik_state* s, bool quiet)
{
    if (s->handles_open)
        return 0;
    std::snprintf(s->prefix, sizeof s->prefix, "%s %s ", s->computer_name, s->reply_slot_name);
    char path[sizeof s->reply_slot_name + 16];
    std::snprintf(path, sizeof path, "\\\\.\\mailslot\\%s", s->reply_slot_name);
    if (mailslot_create(&s->reply_slot, path, s->waits.cw_reply) != MS_OK) {
        s->last_error = errno;
        if (!quiet)
            corvik_show(s, "Unable to create outgoing mail slot!: %u", static_cast<unsigned>(s->last_error));
        return -1;
    }
    if (mailslot_open(s->server_mailslot, &s->server_slot) != MS_OK) {
        s->last_error = errno;
        if (!quiet) {
            corvik_show(s, "Unable to open Outgoing Mail Slot (ie communicate with server): %u",
                        static_cast<unsigned>(s->last_error));
            corvik_show(s, "Check server Name!");
        }
        mailslot_close(&s->reply_slot);
        return -1;
    }
    s->handles_open = true;
    return 0;
}

void corvik_close_exchange(corvik_state* s)
{
    mailslot_close(&s->reply_slot);
    s->server_slot = mailslot_target{};
    s->handles_open = false;
}

int corvik_send_command(corvik_state* s, const char* word, char* reply)
{
    std::memset(reply, ' ', CORVIK_REPLY_PRESET);
    reply[CORVIK_REPLY_PRESET] = '\0';
    if (corvik_open_exchange(s, false) != 0)
        return -1;

    int rc = write_request(s, word);
    if (rc != MS_OK) {
        if (rc == MS_E_ACCESS)
            corvik_show(s, "%s Command Send Failed (access denied)!", word);
        else if (rc == MS_E_BAD_NETPATH)
            corvik_show(s, "%s Command Send Failed (Bad Netpath)!", word);
        else
            corvik_show(s, "%s Command Send Failed: %u", word, static_cast<unsigned>(s->last_error));
        corvik_close_exchange(s);
        return -1;
    }

    // The server replies to these once their work is done.
    bool waits_for_work = std::strcmp(word, "reload") == 0 || std::strcmp(word, "dumpdb") == 0 ||
                          std::strcmp(word, "stats") == 0;
    char buf[CORVIK_REPLY_MAX + 1];
    rc = read_reply(s, buf, waits_for_work ? s->waits.cw_action : s->waits.cw_reply);
    corvik_close_exchange(s);
    if (rc < 0) {
        if (rc == MS_E_BAD_NETPATH)
            corvik_show(s, "%s Command Failed: (machine %s not found)!", word, s->target);
        else
            corvik_show(s, "%s Command Failed: (trying to get response) %d!", word, s->last_error);
        return -1;
    }
    // The reply text ends at its zero byte or with the message.
    buf[rc] = '\0';
    std::memcpy(reply, buf, static_cast<size_t>(rc) + 1);
    if (std::strcmp(word, "status") != 0 && !corvik_reply_ok(reply)) {
        const char* failed = corvik_reply_failure(reply);
        if (failed != nullptr)
            corvik_show(s, "%s Command Failed: %s", word, failed);
        else
            corvik_show(s, "%s Command Failed: (received invalid respose = %s)!", word, reply);
        return -1;
    }
    return 0;
}

void corvik_private_reply_slot(corvik_state* s)
{
    std::snprintf(s->reply_slot_name, sizeof s->reply_slot_name, "sd_corvik%ld", static_cast<long>(getpid()));
}

int corvik_send_stop(corvik_state* s)
{
    if (corvik_open_exchange(s, false) != 0)
        return -1;
    if (write_request(s, "stop") != MS_OK) {
        corvik_close_exchange(s);
        return -1;
    }
    // The server says "Ok" before it goes; a refused request hears nothing.
    char buf[CORVIK_REPLY_MAX + 1];
    int rc = read_reply(s, buf, s->waits.cw_reply);
    corvik_close_exchange(s);
    if (rc < 0)
        return -1;
    buf[rc] = '\0';
    if (!corvik_reply_ok(buf)) {
        s->last_error = EPROTO;
        return -1;
    }
    return 0;
}

bool corvik_probe(corvik_state* s, bool quiet)
{
    if (corvik_open_exchange(s, quiet) != 0)
        return false;
    if (write_request(s, "status") != MS_OK) {
        if (!quiet)
            corvik_show(s, "writefile failed in is_running, etc = %d", s->last_error);
        corvik_close_exchange(s);
        return false;
    }
    char buf[CORVIK_REPLY_MAX + 1];
    int rc = read_reply(s, buf, s->waits.cw_reply);
    corvik_close_exchange(s);
    if (rc < 0) {
        if (!quiet)
            corvik_show(s, "readfile failed in is_running ec = %d ", s->last_error);
        return false;
    }
    return true;
}
