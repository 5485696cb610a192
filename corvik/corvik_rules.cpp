// The engine's rules that touch nothing outside the state: blank-like
// server texts, the target, the button table, request identifiers, word
// splitting and the message list.
#include "corvik.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

bool corvik_blank_like(const char* text)
{
    return std::strlen(text) <= 2 || (text[0] == ' ' && text[1] == ' ');
}

bool corvik_reply_ok(const char* reply)
{
    return std::strncmp(reply, "Ok", 2) == 0;
}

std::string corvik_error_text(int err)
{
    std::string text = std::to_string(static_cast<unsigned>(err));
    if (err != 0)
        text += std::string(" (") + std::strerror(err) + ")";
    return text;
}

const char* corvik_reply_failure(const char* reply)
{
    size_t n = std::strlen(CORVIK_REPLY_FAILED);
    return std::strncmp(reply, CORVIK_REPLY_FAILED, n) == 0 ? reply + n : nullptr;
}

void corvik_compute_target(corvik_state* s)
{
    std::snprintf(s->local_unc, sizeof s->local_unc, "\\\\%s", s->computer_name);
    std::snprintf(s->target, sizeof s->target, "%s", s->use_local_name ? s->local_unc : s->server_text);
    s->is_local = std::strcmp(s->target, s->local_unc) == 0;
    std::snprintf(s->server_mailslot, sizeof s->server_mailslot, "%s%s", s->target, CORVIK_SERVER_SLOT_SUFFIX);
    s->buttons.cb_start = s->is_local;
    s->buttons.cb_restart = s->is_local;
}

void corvik_show_state(corvik_state* s, bool running)
{
    s->running = running;
    corvik_buttons& b = s->buttons;
    bool local95 = s->is_local && !s->is_nt;
    // Stop keeps its state for a remote or NT target: only the server knows
    // whether it will obey.
    if (running) {
        b.cb_start = false;
        if (local95)
            b.cb_stop = true;
        b.cb_restart = local95;
        b.cb_edit_log = local95;
    } else {
        b.cb_start = local95;
        if (local95)
            b.cb_stop = false;
        b.cb_restart = false;
        b.cb_edit_log = local95;
    }
}

int32_t corvik_next_id(corvik_state* s)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The tick count as the 32-bit number it is on the wire; the server
    // drops an identifier equal to the last one it took, and 0 at its start.
    int32_t id = static_cast<int32_t>(static_cast<uint32_t>(ms));
    if (id == s->last_id)
        id = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
    if (id == 0)
        id = 1;
    s->last_id = id;
    return id;
}

void corvik_split_words(const char* text, std::deque<std::string>* words)
{
    words->clear();
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\0')
            return;
        const char* start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t')
            p++;
        words->emplace_back(start, static_cast<size_t>(p - start));
    }
}

namespace {

void list_push(corvik_list* list, const char* line)
{
    list->cl_lines.emplace_back(line);
    if (list->cl_on_add != nullptr)
        list->cl_on_add(list->cl_ctx, line);
    if (list->cl_lines.size() > CORVIK_LIST_LINES) {
        list->cl_lines.pop_front();
        if (list->cl_on_drop != nullptr)
            list->cl_on_drop(list->cl_ctx);
    }
}

}  // namespace

void corvik_list_add(corvik_list* list, const char* text)
{
    char line[CORVIK_LINE_MAX];
    size_t n = 0;
    bool added = false;
    auto put = [&](char c) {
        if (n < sizeof line - 1)
            line[n++] = c;
    };
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == '\n') {
            line[n] = '\0';
            list_push(list, line);
            added = true;
            n = 0;
        } else if (*p == '\t') {
            for (int i = 0; i < 5; i++)
                put(' ');
        } else if (*p == '\r') {
            put(' ');
        } else {
            put(*p);
        }
    }
    if (n > 0 || !added) {
        line[n] = '\0';
        list_push(list, line);
    }
}

void corvik_show(corvik_state* s, const char* format, ...)
{
    char text[CORVIK_LINE_MAX];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    corvik_list_add(&s->list, text);
}
