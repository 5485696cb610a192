// The service and protocol lists that WKS records are read with: every
// entry of the services and protocols files, looked up by name with the
// found entry moved to the front.
#include "wks_lists.h"

#include <arpa/inet.h>

#include <strings.h>

#include <cstdlib>

#include "compat/services.h"
#include "panic.h"
#include "words.h"

namespace {

// Keeps the services and protocols files in memory as two singly linked lists and answers lookups
// by name from them. The first lookup loads the lists if nothing has done so, and a reload frees
// the old nodes first. Each node owns its strings. Lookups reorder the shared lists, so even a
// search changes state and must not run alongside another one.
struct svc_node {
    svc_node* next;
    char* name;
    char* proto;
    int port;  // host order
};
struct proto_node {
    proto_node* next;
    char* name;
    int number;
};
svc_node* services_list;
proto_node* protocols_list;
// Kept apart from the list heads so that files without entries are not read again on every lookup.
bool lists_loaded;

}  // namespace

// Both heads end up null and the flag is cleared, so the next lookup loads the files again.
void load_free_service_lists()
{
    while (services_list) {
        svc_node* n = services_list->next;
        std::free(services_list->name);
        std::free(services_list->proto);
        std::free(services_list);
        services_list = n;
    }
    while (protocols_list) {
        proto_node* n = protocols_list->next;
        std::free(protocols_list->name);
        std::free(protocols_list);
        protocols_list = n;
    }
    lists_loaded = false;
}

void load_service_lists()
{
    load_free_service_lists();
    lists_loaded = true;
    // Points at the link to fill next, which appends in file order without a walk or a special
    // case for the first node.
    svc_node** stail = &services_list;
    services_open(0);
    while (const svc_entry* e = services_next()) {
        auto* n = static_cast<svc_node*>(std::malloc(sizeof(svc_node)));
        if (!n)
            panic("malloc(services)");
        n->next = nullptr;
        n->name = savestr(e->se_name);
        // A missing protocol becomes an empty string because the lookup hands this field to
        // strcasecmp, which needs a real string.
        n->proto = savestr(e->se_proto ? e->se_proto : "");
        n->port = ntohs(uint16_t(e->se_port));
        *stail = n;
        stail = &n->next;
    }
    services_close();
    proto_node** ptail = &protocols_list;
    protocols_open(0);
    while (const proto_entry* e = protocols_next()) {
        auto* n = static_cast<proto_node*>(std::malloc(sizeof(proto_node)));
        if (!n)
            panic("malloc(protocols)");
        n->next = nullptr;
        n->name = savestr(e->pe_name);
        n->number = e->pe_number;
        *ptail = n;
        ptail = &n->next;
    }
    protocols_close();
}

int load_protocolnumber(const char* name)
{
    if (!lists_loaded)
        load_service_lists();
    proto_node* prev = nullptr;
    for (proto_node* n = protocols_list; n; prev = n, n = n->next) {
        if (strcasecmp(n->name, name) == 0) {
            // With A, B, C in the list, finding C gives C, A, B, so names that recur are found
            // early. A null prev means the entry is already in front.
            if (prev) {  // move to the front
                prev->next = n->next;
                n->next = protocols_list;
                protocols_list = n;
            }
            return n->number;
        }
    }
    return -1;
}

int load_servicenumber(const char* name, const char* proto)
{
    if (!lists_loaded)
        load_service_lists();
    svc_node* prev = nullptr;
    for (svc_node* n = services_list; n; prev = n, n = n->next) {
        // Both parts must match, since one service name can be listed for several protocols with
        // different ports.
        if (strcasecmp(n->name, name) == 0 && strcasecmp(n->proto, proto) == 0) {
            if (prev) {
                prev->next = n->next;
                n->next = services_list;
                services_list = n;
            }
            return n->port;
        }
    }
    // Reached when no entry matches: "8080" gives 8080, while "0" and text that is not all digits
    // give -1. The bound keeps the value within an int.
    long v = load_digits_value(name, 0x7FFFFFFF);
    return v > 0 ? int(v) : -1;
}
