// The name-syntax checks ("check-names"): transports, severities, name
// contexts and the test itself.  The boot file sets the severities; the
// loader and (later) the response code apply the test.  Main thread.
#pragma once

#include <cstdint>

enum {
    primary_trans = 0,    // data from zone files of primary (and cache) zones
    secondary_trans = 1,  // data of secondary and stub zones
    response_trans = 2,   // data learned from responses
    num_trans = 3,
};
enum {
    severity_ignore = 0,
    severity_warn = 1,
    severity_fail = 2,
    num_severities = 3
};
enum {
    domain_ctx = 0,
    owner_ctx = 1,
    mailname_ctx = 2,
    hostname_ctx = 3
};

// The words of the transports and severities, as the boot file writes them.
extern const char* const transport_words[num_trans];
extern const char* const severity_words[num_severities];

// Severity per transport; primary fail, secondary warn, response ignore
// until "check-names" says otherwise (set back to those at every read).
extern int check_names_severity[num_trans];

// Sets the severities back to primary fail, secondary warn, response ignore.
void check_names_defaults();

// 1 when name passes the check-names test for the transport and context
// (or when the transport's severity is ignore or warn), 0 when it fails
// with severity fail.  owner is the record's owner (for the message),
// source the sender's IPv4 address (network order) or 0.
int ns_nameok(const char* name, int cls, int transport, int context, const char* owner,
              uint32_t source);

// Context of an owner name: for A, WKS and MX "owner" (primary, secondary)
// or "host" (response); "domain" for every other type.
int ns_ownercontext(int type, int transport);

// hostname_ctx when owner lies in in-addr.arpa or ip6.int, else domain_ctx.
int ptr_context(const char* owner);
