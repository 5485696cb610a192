// Names and texts from the network in their presentation form, and the rate
// limit of log lines that remote packets trigger.
#include "compat/log_safe.h"
#include "compat/syslog.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// One octet of a name in its presentation form: at most four characters
// into e, their count returned.
size_t name_unit(unsigned char c, char* e)
{
    if (c < 0x21 || c > 0x7E || c == '"')
        return size_t(std::snprintf(e, 5, "\\%03u", unsigned(c)));
    e[0] = char(c);
    return 1;
}

// One octet of a text in its presentation form.
size_t text_unit(unsigned char c, char* e)
{
    if (c < 0x20 || c > 0x7E)
        return size_t(std::snprintf(e, 5, "\\%03u", unsigned(c)));
    if (c == '\\' || c == '"') {
        e[0] = '\\';
        e[1] = char(c);
        return 2;
    }
    e[0] = char(c);
    return 1;
}

// Converts the len octets at p with unit into buf: whole when the result
// fits in size bytes, otherwise the units that fit before "..." and the NUL.
const char* convert(const unsigned char* p, size_t len, size_t (*unit)(unsigned char, char*),
                    char* buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return buf;
    char e[5];
    size_t total = 0;
    for (size_t i = 0; i < len; i++)
        total += unit(p[i], e);
    const bool whole = total < size;
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        size_t k = unit(p[i], e);
        if (!whole && n + k + 4 > size)
            break;
        std::memcpy(buf + n, e, k);
        n += k;
    }
    if (!whole) {
        size_t k = size - 1 - n < 3 ? size - 1 - n : 3;
        std::memcpy(buf + n, "...", k);
        n += k;
    }
    buf[n] = '\0';
    return buf;
}

// ---- rate limit -------------------------------------------------------------

constexpr int RATE_SLOTS = 64;        // message texts followed at once
constexpr size_t SUMMARY_TEXT = 200;  // characters of the format in a summary

struct rate_slot {
    const char* fmt;   // the format of the first line (null: free slot)
    unsigned hash;     // of its characters
    long long window;  // start of the current interval (milliseconds)
    unsigned written;  // lines written in it
    unsigned dropped;  // lines left out in it
    int priority;      // of the lines left out (the summary's)
};

std::mutex rate_lock;  // guards slots, the count and the clock
rate_slot slots[RATE_SLOTS];
int pending_summaries = 0;  // slots with dropped > 0
long long (*rate_clock)() = nullptr;

constexpr long long INTERVAL_MS = LOG_REMOTE_INTERVAL * 1000LL;

long long now_ms()
{
    if (rate_clock != nullptr)
        return rate_clock();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

unsigned text_hash(const char* s)
{
    unsigned h = 2166136261u;
    for (; *s != '\0'; s++)
        h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

// The slot of format.  Once the table is full, a new text shares the slot
// its hash points at, so the table stays bounded whatever the callers pass.
rate_slot& slot_for(const char* format)
{
    unsigned h = text_hash(format);
    for (int i = 0; i < RATE_SLOTS; i++) {
        rate_slot& s = slots[(h + unsigned(i)) % RATE_SLOTS];
        if (s.fmt == nullptr) {
            s = {format, h, 0, 0, 0, LOG_INFO};
            return s;
        }
        if (s.hash == h && (s.fmt == format || std::strcmp(s.fmt, format) == 0))
            return s;
    }
    return slots[h % RATE_SLOTS];
}

// A summary to write once the lock is released.
struct summary {
    int priority;
    unsigned dropped;
    char text[SUMMARY_TEXT + 1];
};

// Takes the slot's left-out count into sum (when there is one) and starts
// the interval at now.  Caller holds rate_lock.
bool close_interval(rate_slot& s, long long now, summary& sum)
{
    bool have = s.dropped != 0;
    if (have) {
        sum.priority = s.priority;
        sum.dropped = s.dropped;
        // The format up to its first newline, as the line itself shows it.
        size_t n = std::strcspn(s.fmt, "\n");
        if (n > SUMMARY_TEXT)
            n = SUMMARY_TEXT;
        std::memcpy(sum.text, s.fmt, n);
        sum.text[n] = '\0';
        pending_summaries--;
    }
    s.window = now;
    s.written = 0;
    s.dropped = 0;
    return have;
}

void write_summary(const summary& sum)
{
    syslog(sum.priority, "%s (%u like it were left out)", sum.text, sum.dropped);
}

}  // namespace

const char* log_name(const char* name, char* buf, size_t size)
{
    if (name == nullptr)
        name = "(null)";
    else if (*name == '\0')
        name = ".";
    return convert(reinterpret_cast<const unsigned char*>(name), std::strlen(name), name_unit, buf,
                   size);
}

const char* log_bytes(const void* data, size_t len, char* buf, size_t size)
{
    if (data == nullptr)
        len = 0;
    return convert(static_cast<const unsigned char*>(data), len, text_unit, buf, size);
}

void syslog_remote(int priority, const char* format, ...)
{
    if (format == nullptr)
        return;
    if ((priority & 7) >= LOG_INFO && no_log != 0)
        return;  // dropped by syslog anyway: not counted
    summary sum{};
    bool have_summary = false;
    bool write = false;
    {
        std::lock_guard<std::mutex> g(rate_lock);
        long long now = now_ms();
        rate_slot& s = slot_for(format);
        if (s.written == 0 && s.dropped == 0)
            s.window = now;
        else if (now - s.window >= INTERVAL_MS || now < s.window)
            have_summary = close_interval(s, now, sum);
        if (s.written < LOG_REMOTE_BURST) {
            s.written++;
            write = true;
        } else {
            if (s.dropped == 0)
                pending_summaries++;
            s.dropped++;
            s.priority = priority;
        }
    }
    if (have_summary)
        write_summary(sum);
    if (!write)
        return;
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}

void syslog_remote_flush()
{
    summary due[RATE_SLOTS];
    int n = 0;
    {
        std::lock_guard<std::mutex> g(rate_lock);
        if (pending_summaries == 0)
            return;
        long long now = now_ms();
        for (rate_slot& s : slots) {
            if (s.fmt == nullptr || s.dropped == 0)
                continue;
            if (now - s.window >= INTERVAL_MS || now < s.window)
                if (close_interval(s, now, due[n]))
                    n++;
        }
    }
    for (int i = 0; i < n; i++)
        write_summary(due[i]);
}

bool syslog_remote_pending()
{
    std::lock_guard<std::mutex> g(rate_lock);
    return pending_summaries != 0;
}

void syslog_remote_set_clock(long long (*now)())
{
    std::lock_guard<std::mutex> g(rate_lock);
    rate_clock = now;
}

void syslog_remote_reset()
{
    std::lock_guard<std::mutex> g(rate_lock);
    for (rate_slot& s : slots)
        s = {};
    pending_summaries = 0;
}
