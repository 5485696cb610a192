// The server's settings and the release of their lists.
#include "settings.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "nettab.h"
#include "resolver/edns.h"

// Holds the configuration the server reads, empties the lists built from the boot file and answers
// lookups by zone name. Keys sit in one array and the zone entries refer to them by index, so
// settings_free_lists clears both together. The lookups return pointers into this storage, which
// must not be kept across that call.
netinfo* notify_nets;
tsig_key tsig_keys[TSIG_KEYS_MAX];
int tsig_key_count;
transfer_key* transfer_keys;
zone_keys* required_keys;
transfer_key* notify_keys;
netinfo* one_answer_nets;
also_notify* also_notify_list;
int also_notify_count;
int notify_mode = NOTIFY_EXPLICIT;
std::atomic<int> no_recursion{0};
std::atomic<int> no_fetch_glue{0};
std::atomic<int> query_log{0};
std::atomic<int> forward_only{0};
std::atomic<int> fake_iquery{0};
std::atomic<int> no_qname_minimisation{0};
int transfers_in_limit = 10;
int transfers_per_ns_limit = 2;
int forward_only_retry = 4;
int stats_address_limit = 10000;
int answer_threads = 0;
int tcp_queue_limit = 256 * 1024;
int tcp_write_timeout = 10;
int maint_interval = 1;
int xfer_time_limit = 7200;
int xfer_size_limit = XFER_SIZE_LIMIT_DEFAULT;
int ixfr_journal_limit = IXFR_JOURNAL_DEFAULT;
int cache_records_limit = 500000;
int edns_udp_size = EDNS_PAYLOAD_DEFAULT;
std::atomic<int> no_cookies{0};
uint8_t cookie_secret[COOKIE_SECRET_LEN];
uint16_t ns_port;
uint16_t ns_local_port;
fwdinfo* fwdtab = nullptr;
netinfo* xfrnets = nullptr;
netinfo* boglist = nullptr;
netinfo* noedns_list = nullptr;
netinfo* sortlist_elems[SORTLIST_MAX];
int sortlist_count = 0;
int reloading = 0;

namespace {

// Unlinks the boot file's sort-list elements from nettab and frees them.
void free_sortlist()
{
    for (int i = 0; i < sortlist_count; i++) {
        netinfo* target = sortlist_elems[i];
        // nettab also holds elements that are not the boot file's, so each one is searched for by
        // address. pp points at the link itself, which lets the head be unlinked like any other
        // element.
        for (netinfo** pp = &nettab; *pp; pp = &(*pp)->next) {
            if (*pp == target) {
                *pp = target->next;
                std::free(target);
                break;
            }
        }
        sortlist_elems[i] = nullptr;
    }
    sortlist_count = 0;
}

void free_forwarders()
{
    while (fwdtab) {
        // The successor is read before the free, as the element cannot be touched after it.
        fwdinfo* n = fwdtab->next;
        std::free(fwdtab);
        fwdtab = n;
    }
}

}  // namespace

void settings_free_lists()
{
    free_netlist(&notify_nets);
    // Both lists have the same entry type, so one loop serves them. The head moves on before its
    // entry is freed and never points at freed memory.
    for (transfer_key** list : {&transfer_keys, &notify_keys}) {
        while (transfer_key* t = *list) {
            *list = t->next;
            std::free(t->origin);
            std::free(t);
        }
    }
    while (zone_keys* z = required_keys) {
        required_keys = z->next;
        std::free(z->origin);
        std::free(z);
    }
    // The secrets do not stay in memory longer than their keys.
    for (tsig_key& k : tsig_keys)
        tsig_key_wipe(&k);
    // The loop above wiped every slot, whatever the count was. With the count at 0, the range test
    // in the key lookups rejects any index.
    tsig_key_count = 0;
    free_netlist(&one_answer_nets);
    while (also_notify* a = also_notify_list) {
        also_notify_list = a->next;
        std::free(a->origin);
        std::free(a);
    }
    also_notify_count = 0;
    // Not a list, but reset here too, so a reload whose boot file has no "notify" line returns to
    // the default.
    notify_mode = NOTIFY_EXPLICIT;
    free_forwarders();
    free_sortlist();
    free_netlist(&xfrnets);
    free_netlist(&boglist);
    free_netlist(&noedns_list);
}

int config_edns_payload()
{
    // The stored setting stays as it was and is bounded at each call: 9000 yields 4096, 100 yields
    // 512.
    if (edns_udp_size < EDNS_PAYLOAD_MIN)
        return EDNS_PAYLOAD_MIN;
    return edns_udp_size > EDNS_PAYLOAD_MAX ? EDNS_PAYLOAD_MAX : edns_udp_size;
}

const tsig_key* config_zone_transfer_key(const char* origin)
{
    // An entry whose index is out of range is passed over and the search goes on. The entry's
    // masters are not looked at, so a zone with several keys gets the first in list order.
    for (const transfer_key* t = transfer_keys; t != nullptr; t = t->next)
        if (strcasecmp(t->origin, origin) == 0 && t->key >= 0 && t->key < tsig_key_count)
            return &tsig_keys[t->key];
    return nullptr;
}

const zone_keys* zone_required_keys(const char* origin)
{
    // Hands out the whole entry; unlike the key lookups, it does not test the indexes in it
    // against tsig_key_count.
    for (const zone_keys* z = required_keys; z != nullptr; z = z->next)
        if (strcasecmp(z->origin, origin) == 0)
            return z;
    return nullptr;
}

const tsig_key* zone_notify_key(const char* origin)
{
    // Searches a list of its own, so a zone's NOTIFY key can differ from its transfer key.
    for (const transfer_key* t = notify_keys; t != nullptr; t = t->next)
        if (strcasecmp(t->origin, origin) == 0 && t->key >= 0 && t->key < tsig_key_count)
            return &tsig_keys[t->key];
    return nullptr;
}
