// The maintenance timer: sched_maint arms it for the earliest due zone (or
// the next cache purge), never closer than maint_interval seconds; when it
// fires, the timer thread raises need_maint and wakes the main loop.
//
// One timer thread serves every schedule: sched_maint moves its due time
// under the maintenance lock and wakes it, which has the effect of
// replacing the waiting timer by a new one.
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>

#include "boot_handoff.h"
#include "clock.h"
#include "compat/debug.h"
#include "compat/syslog.h"
#include "flags.h"
#include "settings.h"
#include "zone.h"
#include "zone_maint.h"

time_t next_alarm;
bool alarm_pending;

namespace {

using steady = std::chrono::steady_clock;

// What the maintenance lock guards.  Allocated once and never freed: the
// timer thread waits on it until the process ends, also while exit runs
// the destructors of static objects.
struct maint_timer {
    std::mutex lock;               // the maintenance lock
    std::condition_variable wake;  // a new schedule for the thread
    bool timer_pending = false;    // the thread waits for due
    steady::time_point due;        // when it fires
    long long delay_ms = 0;        // the delay of the last schedule (traces)
    bool started = false;          // the thread exists
};

maint_timer& timer()
{
    static maint_timer* t = new maint_timer;
    return *t;
}

// Raises need_maint and wakes the main loop (timer thread).
void maint_alarm()
{
    need_maint = true;
    ddt_printf_shared(1, "in maint_alarm ...\n");
    ns_wakeup();
}

// The timer thread: waits for a schedule, then for its due time; a new
// schedule before that restarts the wait.
void* thread_timer_fx(void*)
{
    maint_timer& t = timer();
    std::unique_lock<std::mutex> g(t.lock);
    for (;;) {
        t.wake.wait(g, [&] { return t.timer_pending; });
        steady::time_point due = t.due;
        if (t.wake.wait_until(g, due, [&] { return !t.timer_pending || t.due != due; })) {
            ddt_printf_shared(3, "In Maintenance thread... rescheduled\n");
            continue;
        }
        t.timer_pending = false;
        g.unlock();
        ddt_printf_shared(3, "In Maintenance thread... timer has expired!\n");
        maint_alarm();
        g.lock();
    }
    return nullptr;
}

}  // namespace

int maint_thread_start(void* (*fn)(void*), void* arg)
{
    // The helper threads take no signal: the handlers (stop, reload) run
    // on the main thread, and the helpers' waits are never interrupted.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t th;
    int err = pthread_create(&th, nullptr, fn, arg);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err != 0)
        return err;
    pthread_detach(th);
    return 0;
}

time_t maint_next_due()
{
    time_t next = cache_time + CACHE_INTERVAL;
    for (int i = 0; i < zone_count; i++) {
        time_t zt = zones[i].z_time;
        if (zt != 0 && (next == 0 || zt < next))
            next = zt;
    }
    return next;
}

void sched_maint()
{
    time_t next = maint_next_due();
    if (next == next_alarm && alarm_pending) {
        ddt_printf(3, "sched_maint: no schedule change\n");
        return;
    }
    gettime();
    time_t now = tt.tv_sec;
    if (next < now)
        next = now;
    long long interval = maint_interval > 0 ? maint_interval : 1;
    long long delay_ms = (static_cast<long long>(next) - now) * 1000;
    if (delay_ms < interval * 1000)
        delay_ms = interval * 1000;
    next_alarm = next;
    alarm_pending = true;

    maint_timer& t = timer();
    std::lock_guard<std::mutex> g(t.lock);
    if (t.timer_pending)
        ddt_printf(3, "sched_maint: Rescheduling maint. from %lld sec to %lld sec.\n",
                   t.delay_ms / 1000, delay_ms / 1000);
    if (!t.started) {
        int err = maint_thread_start(thread_timer_fx, nullptr);
        if (err != 0) {
            errno = err;
            syslog(LOG_ERR, "CreateThread() for maintenance: %m");
            alarm_pending = false;
            return;
        }
        t.started = true;
    }
    t.timer_pending = true;
    t.due = steady::now() + std::chrono::milliseconds(delay_ms);
    t.delay_ms = delay_ms;
    t.wake.notify_one();
    ddt_printf(1, "sched_maint: Next interrupt in %lld sec\n", delay_ms / 1000);
}
