// The engine's settings in the registry ("Editor", "Server", NoLogFlagSet),
// the target machine, and the dialog's start.
#include "corvik.h"

#include "compat/registry.h"
#include "compat/timeofday.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads a string value, cut to dstsiz - 1 characters.  1 when the value
// exists, 0 when it (or the key) does not, -1 when the registry could not
// be read (the reason kept in settings_error).
int read_text(corvik_state* s, const char* value, char* dst, size_t dstsiz)
{
    reg_key key;
    int rc = reg_open_key(nullptr, CORVIK_PARAMETERS_KEY, &key);
    char buf[1024];
    size_t size = sizeof buf;
    if (rc == REG_OK)
        rc = reg_query_string(&key, value, buf, &size);
    if (rc == REG_OK) {
        if (std::snprintf(dst, dstsiz, "%s", buf) < 0)  // cut to fit
            dst[0] = '\0';
        return 1;
    }
    if (rc == REG_E_FORMAT || rc == REG_E_IO || rc == REG_E_MORE_DATA || rc == REG_E_TYPE) {
        std::snprintf(s->settings_error, sizeof s->settings_error, "registry value %s: %s %s", value,
                      reg_strerror(rc), reg_last_error());
        return -1;
    }
    return 0;
}

// Returns 0 when both the key and the value were written, otherwise -1 without keeping the
// registry's reason.
int store_text(const char* value, const char* text)
{
    reg_key key;
    int rc = reg_create_key(nullptr, CORVIK_PARAMETERS_KEY, &key);
    if (rc == REG_OK)
        rc = reg_set_string(&key, value, text);
    return rc == REG_OK ? 0 : -1;
}

// Only NoLogFlagSet moves with the platform; Editor and Server stay under CORVIK_PARAMETERS_KEY.
// Reader and writer of the flag must both ask here, or they would use different keys.
const char* nolog_key(const corvik_state* s)
{
    return s->is_nt ? CORVIK_NT_PARAMETERS_KEY : CORVIK_PARAMETERS_KEY;
}

// Percentage applied to the engine's waits: "50" halves them. Unset, empty, "0", "50x" and "2000"
// all give 100, as does a number too large for long, which strtol turns into LONG_MAX.
int wait_percent()
{
    const char* v = std::getenv("CORVIK_WAIT_PERCENT");
    if (v == nullptr || *v == '\0')
        return 100;
    char* end = nullptr;
    long p = std::strtol(v, &end, 10);
    if (*end != '\0' || p < 1 || p > 1000)
        return 100;
    return static_cast<int>(p);
}

}  // namespace

void corvik_init(corvik_state* s)
{
    s->is_nt = is_nt();
    if (get_system_dir(s->system_dir, sizeof s->system_dir) == 0)
        s->system_dir[0] = '\0';
    if (get_windows_dir(s->windows_dir, sizeof s->windows_dir) == 0)
        s->windows_dir[0] = '\0';
    int p = wait_percent();
    corvik_waits& w = s->waits;
    for (int* ms : {&w.cw_reply, &w.cw_action, &w.cw_start, &w.cw_shutdown, &w.cw_failed_start, &w.cw_idle, &w.cw_editor})
        *ms = static_cast<int>(static_cast<long>(*ms) * p / 100);
}

// Fills editor, server_text and use_local_name even when reading fails. settings_error starts
// empty and holds the later failure if both reads fail.
void corvik_read_settings(corvik_state* s)
{
    s->settings_error[0] = '\0';
    if (read_text(s, "Editor", s->editor, sizeof s->editor) != 1)
        std::snprintf(s->editor, sizeof s->editor, "%s", CORVIK_DEFAULT_EDITOR);
    // Two leading blanks stand for no choice of editor, so the default is used and also written
    // back.
    if (s->editor[0] == ' ' && s->editor[1] == ' ') {
        std::snprintf(s->editor, sizeof s->editor, "%s", CORVIK_DEFAULT_EDITOR);
        (void)store_text("Editor", s->editor);
    }

    // The result is kept because the write-back below must happen only for a value that was really
    // read; an unreadable one is left alone.
    int stored = read_text(s, "Server", s->server_text, sizeof s->server_text);
    if (stored != 1)
        s->server_text[0] = '\0';
    if (corvik_blank_like(s->server_text)) {
        s->use_local_name = true;
        // Written back only when that changes the stored text.
        if (stored == 1 && s->server_text[0] != '\0')
            (void)store_text("Server", "");
        s->server_text[0] = '\0';
    } else {
        s->use_local_name = false;
    }
}

// Needs server_text and use_local_name to be set already. Without a computer name local_unc is
// just "\\", and a target that uses the local name still counts as local because both strings are
// equal.
void corvik_determine_target(corvik_state* s)
{
    if (get_computer_name(s->computer_name, sizeof s->computer_name) == 0) {
        s->last_error = errno;
        s->computer_name[0] = '\0';
        corvik_show(s, "GetComputerName failed: %d ", s->last_error);
    }
    corvik_compute_target(s);
}

// The order matters: the target comes from the settings, the probe needs the target's mailslot
// name, and the buttons depend on the probe's answer.
void corvik_dialog_start(corvik_state* s)
{
    corvik_read_settings(s);
    corvik_determine_target(s);
    corvik_show(s, "Ready for Request");
    corvik_show_state(s, corvik_probe(s, true));
    if (s->is_local) {
        reg_key key;
        uint32_t flag = 0;
        // The flag counts as set only when it can be read and is exactly 1.
        s->nolog = reg_open_key(nullptr, nolog_key(s), &key) == REG_OK &&
                   reg_query_dword(&key, "NoLogFlagSet", &flag) == REG_OK && flag == 1;
        s->buttons.cb_nolog_box = true;
    } else {
        // The flag in this registry says nothing about another machine's server, so the box is
        // cleared and disabled.
        s->nolog = false;
        s->buttons.cb_nolog_box = false;
    }
}

// The text is cut to CORVIK_EDITOR_MAX - 1 characters, and the state changes only after the store
// has worked, so the two do not drift apart.
int corvik_set_editor(corvik_state* s, const char* text)
{
    char editor[CORVIK_EDITOR_MAX];
    std::snprintf(editor, sizeof editor, "%s", text);
    if (store_text("Editor", editor) != 0)
        return -1;
    std::memcpy(s->editor, editor, sizeof editor);
    return 0;
}

int corvik_set_server(corvik_state* s, const char* text, bool store)
{
    char v[CORVIK_SERVER_MAX];
    std::snprintf(v, sizeof v, "%s", text);
    if (store && store_text("Server", v) != 0)
        return -1;
    if (corvik_blank_like(v)) {
        s->use_local_name = true;
        s->server_text[0] = '\0';
    } else {
        s->use_local_name = false;
        std::memcpy(s->server_text, v, sizeof v);
    }
    corvik_determine_target(s);
    // The new target is not probed; the last known running state is applied again to bring the
    // buttons in line with the new is_local.
    corvik_show_state(s, s->running);
    s->buttons.cb_nolog_box = s->is_local;
    return 0;
}

int corvik_logging_checkbox(corvik_state* s, bool checked)
{
    char reply[CORVIK_REPLY_MAX + 1];
    int rc;
    s->nolog = checked;
    if (corvik_send_command(s, checked ? "nolog" : "log", reply) == 0) {
        corvik_show(s, checked ? "NoLog Flag Enabled." : "NoLog Flag Cleared.");
        rc = 0;
    } else {
        corvik_show(s, "Set NoLog Flag request failed:  %s", corvik_error_text(s->last_error).c_str());
        rc = -1;
    }
    reg_key key;
    if (reg_create_key(nullptr, nolog_key(s), &key) != REG_OK) {
        corvik_show(s, "regcreatekey for parameters failed!");
        return -1;
    }
    if (reg_set_dword(&key, "NoLogFlagSet", s->nolog ? 1 : 0) != REG_OK) {
        corvik_show(s, "regsetvalueex for NoLogFlagSet failed!");
        return -1;
    }
    return rc;
}
