// The results of the actions the main loop carries out for the control
// channel (stop, reload, dump, statistics): the control thread waits for
// them before it replies, so that the reply says whether the action worked
// and comes once its file is complete.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "ctl.h"

namespace {

// Guarded by lock.  requested[a]: tickets handed out for action a;
// finished[a]: the highest ticket a finished action covered; result[a]:
// what that action reported ("" success).
struct action_table {
    std::mutex lock;
    std::condition_variable done;
    uint64_t requested[CTL_ACTION_COUNT] = {};
    uint64_t finished[CTL_ACTION_COUNT] = {};
    char result[CTL_ACTION_COUNT][CTL_REPLY_MAX] = {};
};
action_table actions;

}  // namespace

uint64_t ctl_action_request(ctl_action a)
{
    std::lock_guard<std::mutex> g(actions.lock);
    return ++actions.requested[a];
}

int ctl_action_wait(ctl_action a, uint64_t ticket, int wait_ms, char* why, size_t whysiz)
{
    std::unique_lock<std::mutex> g(actions.lock);
    bool done = actions.done.wait_for(g, std::chrono::milliseconds(wait_ms),
                                      [&] { return actions.finished[a] >= ticket; });
    if (!done)
        return -1;
    if (whysiz > 0)
        std::snprintf(why, whysiz, "%s", actions.result[a]);
    return 0;
}

uint64_t ctl_action_begin(ctl_action a)
{
    std::lock_guard<std::mutex> g(actions.lock);
    return actions.requested[a];
}

void ctl_action_done(ctl_action a, uint64_t covered, const char* why)
{
    {
        std::lock_guard<std::mutex> g(actions.lock);
        std::snprintf(actions.result[a], sizeof actions.result[a], "%s", why != nullptr ? why : "");
        if (covered > actions.finished[a])
            actions.finished[a] = covered;
    }
    actions.done.notify_all();
}
