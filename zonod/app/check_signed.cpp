// The check mode's look at signed zones (check.h): RRsets without a
// signature and signatures close to their expiry.
#include "check.h"

#include <cstdio>
#include <vector>

#include "clock.h"
#include "db.h"
#include "resolver/wire.h"
#include "zone.h"

namespace {

constexpr int max_warnings = 20;               // per zone, then a count
constexpr uint32_t expiry_margin = 7 * 86400;  // warn when a signature ends sooner

struct checker {
    int zone;
    const char* file;
    int warnings = 0;

    void warn(const char* what, const namebuf* np, int type, const char* extra)
    {
        if (++warnings > max_warnings)
            return;
        char name[DNS_NAME_TEXT_MAX];
        getname(np, name, sizeof name);
        std::fprintf(stderr, "%s: warning: %s %s %s%s\n", file, name[0] != '\0' ? name : ".",
                     type_name(type), what, extra);
    }

    bool ours(const datum* dp) const { return dp->d_zone == zone && dp->d_rcode == 0; }

    bool has(const namebuf* np, int type) const
    {
        for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next)
            if (ours(dp) && dp->d_type == type)
                return true;
        return false;
    }

    bool signed_type(const namebuf* np, int type) const
    {
        for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next)
            if (ours(dp) && dp->d_type == T_RRSIG && dp->d_size >= 2 && get_u16(dp->d_data) == type)
                return true;
        return false;
    }

    // The records of np: each RRset that must be signed without an RRSIG,
    // and each RRSIG that ends within the margin (or has ended).
    void node(const namebuf* np, bool cut)
    {
        std::vector<int> seen;
        uint32_t now = uint32_t(tt.tv_sec);
        for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
            if (!ours(dp))
                continue;
            if (dp->d_type == T_RRSIG) {
                if (dp->d_size < 12)
                    continue;
                // Serial-number arithmetic (RFC 4034 §3.1.5).
                int32_t left = int32_t(get_u32(dp->d_data + 8) - now);
                if (left < int32_t(expiry_margin)) {
                    char extra[64];
                    if (left <= 0)
                        std::snprintf(extra, sizeof extra, " (expired)");
                    else
                        std::snprintf(extra, sizeof extra, " (in %d hours)", int(left / 3600));
                    warn("signature expires within a week", np, get_u16(dp->d_data), extra);
                }
                continue;
            }
            int type = dp->d_type;
            bool dup = false;
            for (int t : seen)
                dup = dup || t == type;
            if (dup)
                continue;
            seen.push_back(type);
            // At a delegation only DS and NSEC are the zone's own data.
            if (cut && type != T_DS && type != T_NSEC)
                continue;
            if (!signed_type(np, type))
                warn("has no signature", np, type, "");
        }
    }

    void walk(const namebuf* apex)
    {
        std::vector<const namebuf*> todo{apex};
        while (!todo.empty()) {
            const namebuf* np = todo.back();
            todo.pop_back();
            bool cut = np != apex && has(np, T_NS);
            node(np, cut);
            // Below a cut there is only glue, which is never signed.
            if (cut || np->children == nullptr)
                continue;
            for (int32_t b = 0; b < np->children->size; b++)
                for (const namebuf* c = np->children->buckets[b]; c != nullptr; c = c->next)
                    todo.push_back(c);
        }
    }
};

}  // namespace

void check_signed_zone(int zone)
{
    if (zone <= 0 || zone >= zone_count)
        return;
    const zoneinfo* zp = &zones[zone];
    hash_table* htp = main_table;
    const char* fname = nullptr;
    namebuf* apex = nlookup(zp->z_origin, &htp, &fname, 0);
    if (apex == nullptr || fname != zp->z_origin)
        return;
    checker c{zone, zp->z_source != nullptr ? zp->z_source : zp->z_origin};
    if (!c.has(apex, T_DNSKEY))
        return;  // not signed
    c.walk(apex);
    if (c.warnings > max_warnings)
        std::fprintf(stderr, "%s: warning: %d more warnings of this zone\n", c.file,
                     c.warnings - max_warnings);
}
