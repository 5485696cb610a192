// The logging call shared by every program: format cut at the first newline
// and after 252 characters, "%m" as the last error code, the NoLog flag, and
// one line per message in the shared log file (or the system log).
#include "compat/syslog.h"
#include "compat/own_file.h"
#include "compat/paths.h"
#include "system_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

std::atomic<uint8_t> no_log{0};

namespace {

constexpr size_t FORMAT_COPY_MAX = 252;  // characters of the caller's format kept
constexpr size_t MESSAGE_MAX = 1024;     // formatted message buffer
constexpr const char* LOG_FILE_NAME = "zonod95.log";

struct log_class_row {
    int lc_class;  // SYSLOG_CLASS_*
    bool lc_info;  // dropped while the NoLog flag is set
};

// Priority 0..7 to its log class.
constexpr log_class_row log_classes[8] = {
    {SYSLOG_CLASS_ERROR, false},
    {SYSLOG_CLASS_ERROR, false},
    {SYSLOG_CLASS_ERROR, false},
    {SYSLOG_CLASS_ERROR, false},
    {SYSLOG_CLASS_WARNING, false},
    {SYSLOG_CLASS_INFORMATION, false},
    {SYSLOG_CLASS_INFORMATION, true},
    {SYSLOG_CLASS_INFORMATION, true},
};

int log_sink = LOG_SINK_FILE;  // set once at start-up

std::mutex log_lock;  // guards log_file: its first opening and every write
FILE* log_file = nullptr;

// Length of the printf conversion starting at fmt[0] == '%', or 0 when the
// conversion is cut short by the end of the format or a newline.
size_t conversion_length(const char* fmt)
{
    size_t n = 1;
    while (fmt[n] != '\0' && fmt[n] != '\n' && std::strchr("#0- +'123456789.*hlLqjzt", fmt[n]) != nullptr)
        n++;
    if (fmt[n] == '\0' || fmt[n] == '\n')
        return 0;
    return n + 1;
}

// Builds the working format: the caller's format up to its first newline
// and at most FORMAT_COPY_MAX characters, with "%m" replaced by the error
// text.  A conversion is copied whole or not at all, so a cut never leaves a
// half conversion for the formatter; one too long for out is dropped.
void build_format(const char* fmt, unsigned last_error, char* out, size_t outsiz)
{
    size_t o = 0;
    while (*fmt != '\0' && *fmt != '\n' && o < FORMAT_COPY_MAX) {
        if (fmt[0] == '%' && fmt[1] == 'm') {
            // The number and its meaning; the text goes into a format, so a
            // '%' in it (there is none in the C library's) would be dropped.
            char meaning[128];
            const char* text = strerror_r(static_cast<int>(last_error), meaning, sizeof meaning);
            char clean[128];
            size_t c = 0;
            for (; *text != '\0' && c + 1 < sizeof clean; text++)
                if (*text != '%')
                    clean[c++] = *text;
            clean[c] = '\0';
            int w = std::snprintf(out + o, outsiz - o, "error code = %u (%s)", last_error, clean);
            if (w < 0 || static_cast<size_t>(w) >= outsiz - o)
                break;
            o += static_cast<size_t>(w);
            fmt += 2;
            continue;
        }
        if (fmt[0] == '%') {
            size_t n = conversion_length(fmt);
            if (n == 0 || o + n >= outsiz)
                break;
            std::memcpy(out + o, fmt, n);
            o += n;
            fmt += n;
            continue;
        }
        // A run of plain characters at once.
        size_t run = std::strcspn(fmt, "%\n");
        if (run > FORMAT_COPY_MAX - o)
            run = FORMAT_COPY_MAX - o;
        std::memcpy(out + o, fmt, run);
        o += run;
        fmt += run;
    }
    out[o] = '\0';
}

// The C library's time text without the weekday and the newline, in the C
// locale: "Dec  2 03:26:43 2026".
void time_text(char* out, size_t outsiz)
{
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm) == nullptr || tm.tm_mon < 0 || tm.tm_mon > 11) {
        std::snprintf(out, outsiz, "%s", "??? ?? ??:??:?? ????");
        return;
    }
    std::snprintf(out, outsiz, "%.3s%3d %.2d:%.2d:%.2d %d", months[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

// Opens the log file if it is not open; caller holds log_lock.  The path
// tried goes to path when it is not null.  errno tells why it failed.
bool open_log_file(char* path_out = nullptr, size_t path_outsiz = 0)
{
    if (log_file != nullptr)
        return true;
    char dir[PATH_TEXT_MAX];
    if (get_system_dir(dir, sizeof dir) == 0) {
        errno = ENOENT;
        return false;
    }
    char path[PATH_TEXT_MAX];
    int n = std::snprintf(path, sizeof path, "%s%s", dir, LOG_FILE_NAME);
    if (path_out != nullptr && path_outsiz > 0)
        std::snprintf(path_out, path_outsiz, "%s", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        errno = ENAMETOOLONG;
        return false;
    }
    log_file = own_file_fopen(path, "a+");
    return log_file != nullptr;
}

// The message with every control octet (below 0x20, and 0x7F) as "\DDD":
// text from an argument must not break the one-line form of the log.  The
// message itself when it holds none; else out, cut after a whole
// character or escape.
const char* escape_controls(const char* msg, char* out, size_t outsiz)
{
    static const char controls[] =
        "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
        "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"
        "\x7f";
    const char* p = msg + std::strcspn(msg, controls);
    if (*p == '\0')
        return msg;
    size_t o = 0;
    for (p = msg; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) {
            if (o + 1 >= outsiz)
                break;
            out[o++] = char(c);
        } else {
            if (o + 4 >= outsiz)
                break;
            std::snprintf(out + o, outsiz - o, "\\%03u", unsigned(c));
            o += 4;
        }
    }
    out[o] = '\0';
    return out;
}

}  // namespace

void syslog_set_sink(int sink)
{
    log_sink = sink == LOG_SINK_SYSTEM || sink == LOG_SINK_NONE ? sink : LOG_SINK_FILE;
}

int syslog_open_file(char* path, size_t pathsiz)
{
    if (pathsiz > 0)
        path[0] = '\0';
    if (log_sink != LOG_SINK_FILE)
        return 0;
    std::lock_guard<std::mutex> g(log_lock);
    return open_log_file(path, pathsiz) ? 0 : errno;
}

void syslog_close()
{
    std::lock_guard<std::mutex> g(log_lock);
    if (log_file != nullptr)
        std::fclose(log_file);
    log_file = nullptr;
}

void syslog(int priority, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}

void vsyslog(int priority, const char* format, va_list ap)
{
    int saved_errno = errno;  // the platform's last error at this moment
    if (format == nullptr || log_sink == LOG_SINK_NONE)
        return;

    // Room for the copied characters plus one "%m" expansion or conversion
    // that straddles the limit.
    char work[FORMAT_COPY_MAX + 64];
    build_format(format, static_cast<unsigned>(saved_errno), work, sizeof work);

    char formatted[MESSAGE_MAX];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(formatted, sizeof formatted, work, ap);
#pragma GCC diagnostic pop
    char safe[MESSAGE_MAX];
    const char* message = escape_controls(formatted, safe, sizeof safe);

    const log_class_row& row = log_classes[priority & 7];
    if (log_sink == LOG_SINK_SYSTEM) {
        system_log_report(row.lc_class, message);
        errno = saved_errno;
        return;
    }

    if (row.lc_info && no_log != 0) {
        errno = saved_errno;
        return;
    }
    char when[32];
    time_text(when, sizeof when);
    {
        std::lock_guard<std::mutex> g(log_lock);
        if (open_log_file()) {
            std::fprintf(log_file, "%s %s\n", when, message);
            std::fflush(log_file);
        }
    }
    errno = saved_errno;
}
