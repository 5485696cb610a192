// The actions of the applet's buttons, with their messages.
#include "corvik.h"
#include "corvik_clock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::string last(const corvik_state* s)
{
    return corvik_error_text(s->last_error);
}

// A command whose success and failure are one message each.
int simple_command(corvik_state* s, const char* word, const char* done, const char* failed_format)
{
    char reply[CORVIK_REPLY_MAX + 1];
    if (corvik_send_command(s, word, reply) == 0) {
        corvik_show(s, "%s", done);
        return 0;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    corvik_show(s, failed_format, reply, last(s).c_str());
#pragma GCC diagnostic pop
    return -1;
}

}  // namespace

int corvik_start_server(corvik_state* s)
{
    // A second copy outside the service manager's unit would fight it for
    // the port and escape its sandbox.
    if (corvik_under_systemd(s)) {
        if (corvik_systemctl(s, "start") != 0)
            return -1;
        corvik_show_state(s, true);
        return 0;
    }
    if (corvik_probe(s, true)) {
        corvik_show(s, "Domain Name Service already running!");
        corvik_show_state(s, true);
        return 0;
    }
    (void)corvik_start_program(s);  // its failure is shown; the probe decides
    corvik_sleep_ms(s->waits.cw_start);
    if (corvik_probe(s, false)) {
        corvik_show_state(s, true);
        corvik_show(s, "Name Server Started.");
        return 0;
    }
    corvik_show(s, "Unable to start the Domain Name Service: %s", last(s).c_str());
    return -1;
}

int corvik_stop_server(corvik_state* s)
{
    if (s->is_local && !s->is_nt && corvik_under_systemd(s)) {
        if (corvik_systemctl(s, "stop") != 0)
            return -1;
        corvik_show_state(s, false);
        return 0;
    }
    if (corvik_send_stop(s) != 0) {
        corvik_show(s, "Stop request failed (no acknowledgement from the server):  %s", last(s).c_str());
        return -1;
    }
    corvik_show_state(s, false);
    corvik_show(s, "Name Server stopped. \nWarning: if the remote server is running Windows NT\n This command will be ignored!");
    return 0;
}

int corvik_restart_server(corvik_state* s)
{
    if (corvik_under_systemd(s)) {
        if (corvik_systemctl(s, "restart") != 0)
            return -1;
        corvik_show_state(s, true);
        return 0;
    }
    if (!corvik_probe(s, false)) {
        corvik_show(s, "Unable to restart ... Domain Name Service is not running!");
        corvik_show_state(s, false);
        return -1;
    }
    if (corvik_send_stop(s) != 0) {
        corvik_show(s, "Unable to restart the Domain Name Service: %s", last(s).c_str());
        corvik_show_state(s, false);
        return -1;
    }
    corvik_show(s, "Server stop signal sent...waiting for shutdown...");
    corvik_sleep_ms(s->waits.cw_shutdown);
    corvik_show(s, "Starting up server... Waiting for acknowledgement...");
    (void)corvik_start_program(s);
    corvik_sleep_ms(s->waits.cw_start);
    if (corvik_probe(s, false)) {
        corvik_show_state(s, true);
        corvik_show(s, "Name Server Restarted.");
        return 0;
    }
    corvik_show(s, "Restart Failed: %s", last(s).c_str());
    corvik_show_state(s, false);
    return -1;
}

int corvik_server_status(corvik_state* s)
{
    char reply[CORVIK_REPLY_MAX + 1];
    if (corvik_send_command(s, "status", reply) == 0) {
        corvik_show_state(s, true);
        corvik_show(s, "Status of Domain Name Service:");
        corvik_list_add(&s->list, reply);
        return 0;
    }
    corvik_show(s, "Status request failed: %s %s", reply, last(s).c_str());
    corvik_show_state(s, false);
    return -1;
}

int corvik_dump_database(corvik_state* s)
{
    char reply[CORVIK_REPLY_MAX + 1];
    if (corvik_send_command(s, "dumpdb", reply) != 0) {
        corvik_show(s, "Dump request failed: %s  %s", reply, last(s).c_str());
        return -1;
    }
    corvik_show(s, "Database dumped to file 'zondump.db'.");
    if (s->edit_dumps && corvik_edit_file(s, CORVIK_DUMP_FILE, false) != 0)
        corvik_show(s, "Edit of database dump failed.");
    return 0;
}

int corvik_dump_statistics(corvik_state* s)
{
    char reply[CORVIK_REPLY_MAX + 1];
    if (corvik_send_command(s, "stats", reply) != 0) {
        corvik_show(s, "Stats request failed: %s  %s", reply, last(s).c_str());
        return -1;
    }
    corvik_show(s, "Current Stats. written to file 'zonod.sts'.");
    if (s->edit_dumps && corvik_edit_file(s, CORVIK_STATS_FILE, false) != 0)
        corvik_show(s, "Edit of Stats. file failed.");
    return 0;
}

int corvik_reload_database(corvik_state* s)
{
    return simple_command(s, "reload", "Database reloaded.", "Reload request failed: %s  %s");
}

int corvik_increment_trace(corvik_state* s)
{
    return simple_command(s, "trace", "Tracing Level Incremented.", "Trace request failed: %s  %s");
}

int corvik_trace_off(corvik_state* s)
{
    return simple_command(s, "notrace", "Tracing turned off.", "No-Trace request failed: %s %s");
}

int corvik_toggle_querylog(corvik_state* s)
{
    return simple_command(s, "querylog", "Query Logging toggled.", "Toggle Query Logging request failed: %s %s");
}

int corvik_disable_logging(corvik_state* s)
{
    char reply[CORVIK_REPLY_MAX + 1];
    s->nolog = true;
    if (corvik_send_command(s, "nolog", reply) == 0) {
        corvik_show(s, "NoLog Flag Enabled.");
        return 0;
    }
    corvik_show(s, "Set NoLog Flag request failed:  %s", last(s).c_str());
    return -1;
}

int corvik_enable_logging(corvik_state* s)
{
    char reply[CORVIK_REPLY_MAX + 1];
    s->nolog = false;
    if (corvik_send_command(s, "log", reply) == 0) {
        corvik_show(s, "NoLog Flag Cleared.");
        return 0;
    }
    corvik_show(s, "Set NoLog Flag request failed:  %s", last(s).c_str());
    return -1;
}

// Works on the log file through the editor and sends the server no command itself.
int corvik_edit_log(corvik_state* s)
{
    if (corvik_edit_file(s, CORVIK_LOG_FILE, true) != 0) {
        corvik_show(s, "Edit of zonod log file failed.");
        return -1;
    }
    return 0;
}
