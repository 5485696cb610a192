// Complaint suppression (see complain.h).
#include "complain.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "clock.h"

namespace {

struct complaint {
    uintptr_t a, b;
    time_t expires;
};
// In the order registered, so the first entry is the oldest.
std::vector<complaint> complaints;

}  // namespace

int complained_recently(uintptr_t a, uintptr_t b)
{
    time_t now = tt.tv_sec;
    complaints.erase(std::remove_if(complaints.begin(), complaints.end(),
                                    [now](const complaint& c) { return c.expires < now; }),
                     complaints.end());
    int count = 0;
    for (const complaint& c : complaints)
        if (c.a == a && c.b == b)
            count++;
    if (count != 0)
        return count;
    if (complaints.size() >= size_t(COMPLAINTS_MAX))
        complaints.erase(complaints.begin());
    complaints.push_back({a, b, now + COMPLAINT_SECONDS});
    return 0;
}

int complaints_held()
{
    return int(complaints.size());
}

void complaints_clear()
{
    complaints.clear();
}
