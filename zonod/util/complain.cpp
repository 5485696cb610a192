// Complaint suppression (see complain.h).
#include "complain.h"

#include <ctime>
#include <mutex>
#include <vector>

#include "clock.h"

namespace {

// Remembers tag pairs in one mutex-guarded vector. A single pass per call both drops expired
// entries and looks for the pair, so no timer is needed.
struct complaint {
    uintptr_t a, b;
    time_t expires;
};
std::vector<complaint> complaints;
// Any answering thread may complain (a failed send to a client).
std::mutex complaints_lock;

}  // namespace

int complained_recently(uintptr_t a, uintptr_t b)
{
    std::lock_guard<std::mutex> g(complaints_lock);
    time_t now = tt.tv_sec;
    int count = 0;
    for (size_t i = 0; i < complaints.size();) {
        // An entry registered at 1000 expires at 1600, still suppresses then, and goes at 1601.
        if (complaints[i].expires < now) {
            // The next entry slides into slot i, so i stays put.
            complaints.erase(complaints.begin() + long(i));
            continue;
        }
        if (complaints[i].a == a && complaints[i].b == b)
            count++;
        i++;
    }
    if (count != 0)
        return count;
    if (complaints.size() >= size_t(COMPLAINTS_MAX))
        return 1;
    // Repeats return earlier and never extend the 600 seconds.
    complaints.push_back({a, b, now + 600});
    return 0;
}

int complaints_held()
{
    std::lock_guard<std::mutex> g(complaints_lock);
    return int(complaints.size());
}

void complaints_clear()
{
    std::lock_guard<std::mutex> g(complaints_lock);
    complaints.clear();
}
