// Reports of the configuration's errors and of start-up failures, beside
// the log lines (see report.h).
#include "report.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr size_t REPORT_TEXT_MAX = 1200;  // a file name and a message

const report_hooks* hooks_now = nullptr;
char place_file[REPORT_TEXT_MAX] = "";  // a copy: the reader's buffer may go first
int place_line = 0;
int muted = 0;                           // nesting of report_mute(true)
const char* record_file = nullptr;       // see report_set_record_place (the caller's text)
int record_line = 0;

void write_stderr(const char* text)
{
    std::fprintf(stderr, "zonod95: %s\n", text);
    std::fflush(stderr);
}

}  // namespace

void report_set_hooks(const report_hooks* hooks)
{
    hooks_now = hooks;
}

void report_set_place(const char* file, int line)
{
    std::snprintf(place_file, sizeof place_file, "%s", file != nullptr ? file : "");
    place_line = line;
}

void report_mute(bool on)
{
    // A surplus report_mute(false) leaves the count at 0, so the next report_mute(true) still
    // mutes.
    muted += on ? 1 : (muted > 0 ? -1 : 0);
}

bool report_muted()
{
    return muted > 0;
}

void report_config_error(bool fatal, const char* file, int line, const char* format, ...)
{
    if (muted > 0)
        return;
    // With a null file the caller's line is ignored too.
    if (file == nullptr) {
        file = place_file;
        line = place_line;
    }
    char text[REPORT_TEXT_MAX];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (hooks_now != nullptr && hooks_now->error != nullptr) {
        hooks_now->error(file, line, text, fatal);
        return;
    }
    if (!fatal)
        return;
    // Holds both texts at full length, plus the line number and separators.
    char both[2 * REPORT_TEXT_MAX + 32];
    if (line > 0)
        std::snprintf(both, sizeof both, "%s:%d: %s", file, line, text);
    else if (*file != '\0')
        std::snprintf(both, sizeof both, "%s: %s", file, text);
    else
        std::snprintf(both, sizeof both, "%s", text);
    write_stderr(both);
}

void report_set_record_place(const char* file, int line)
{
    // Set around the storing of every record the loader reads: the name is
    // kept, not copied (the caller's text lives until it sets null).
    record_file = file;
    record_line = file != nullptr ? line : 0;
}

void report_config_warning(const char* file, int line, const char* format, ...)
{
    if (muted > 0 || hooks_now == nullptr || hooks_now->warning == nullptr)
        return;
    if (file == nullptr) {
        if (record_file == nullptr || record_file[0] == '\0')
            return;
        file = record_file;
        line = record_line;
    }
    char text[REPORT_TEXT_MAX];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    hooks_now->warning(file, line, text);
}

void report_zone_loaded(int zone, int errors, int records)
{
    if (muted > 0 || hooks_now == nullptr || hooks_now->zone_loaded == nullptr)
        return;
    hooks_now->zone_loaded(zone, errors, records);
}

void report_startup_failure(const char* format, ...)
{
    char text[REPORT_TEXT_MAX];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    write_stderr(text);
}
