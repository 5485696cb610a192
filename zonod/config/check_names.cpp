// The name-syntax checks ("check-names"): whether a name is acceptable in
// its context for the transport the data came by, and what the severity of
// that transport makes of a bad one.
#include "check_names.h"

#include <cstdio>

#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "db.h"
#include "netinfo.h"
#include "panic.h"
#include "resolver/res.h"
#include "resolver/wire.h"

// Judges names by the syntax their context asks for and turns a bad one into a log line and a
// verdict. ns_ownercontext and ptr_context pick the context that ns_nameok takes; the transport
// then selects both the severity and the word in the message. The severity table is the only state
// here that changes, and check_names_defaults puts it back.
const char* const transport_words[num_trans] = {"primary", "secondary", "response"};
const char* const severity_words[num_severities] = {"ignore", "warn", "fail"};

// Indexed by transport. The values repeat those of check_names_defaults, so a check made before
// the first reset acts the same.
int check_names_severity[num_trans] = {severity_fail, severity_warn, severity_ignore};

namespace {
// The order must follow domain_ctx (0) to hostname_ctx (3), since ns_nameok indexes this by
// context.
const char* const context_words[] = {"domain", "owner", "mail", "host"};
}

void check_names_defaults()
{
    check_names_severity[primary_trans] = severity_fail;
    check_names_severity[secondary_trans] = severity_warn;
    check_names_severity[response_trans] = severity_ignore;
}

int ns_nameok(const char* name, int cls, int transport, int context, const char* owner,
              uint32_t source)
{
    if (transport < 0 || transport >= num_trans)
        return 1;
    int severity = check_names_severity[transport];
    // Returns before the syntax test, so an ignored transport logs nothing.
    if (severity == severity_ignore)
        return 1;
    bool ok;
    switch (context) {
    case domain_ctx:
        // Domain and owner syntax bind class IN only; the mail and host cases below test names of
        // every class.
        ok = cls != C_IN || name_domain_ok(name);
        break;
    case owner_ctx:
        ok = cls != C_IN || name_owner_ok(name);
        break;
    case mailname_ctx:
        ok = name_mailbox_ok(name) != 0;
        break;
    case hostname_ctx:
        ok = name_hostname_ok(name) != 0;
        break;
    default:
        syslog(LOG_ERR, "impossible condition in ns_nameok()");
        ok = false;
        // Keeps context_words from being read out of range: the message prints "?" instead.
        context = -1;
        break;
    }
    if (ok)
        return 1;
    char srctext[64];
    if (source != 0) {
        char a[INET_ADDRSTRLEN];
        std::snprintf(srctext, sizeof srctext, "%s from [%s]", transport_words[transport],
                      util_ipv4_text(source, a, sizeof a));
    } else {
        std::snprintf(srctext, sizeof srctext, "%s", transport_words[transport]);
    }
    char ownertext[LOG_NAME_MAX + 16] = "";
    if (owner && db_strcasecmp(owner, name) != 0) {
        char ob[LOG_NAME_MAX];
        std::snprintf(ownertext, sizeof ownertext, " (owner \"%s\")", log_name(owner, ob, sizeof ob));
    }
    char nb[LOG_NAME_MAX];
    // Names from responses came from the network: their lines are limited.
    void (*log)(int, const char*, ...) = transport == response_trans ? syslog_remote : syslog;
    log(LOG_WARNING, "%s name \"%s\"%s %s (%s) is invalid - %s",
        context >= 0 ? context_words[context] : "?", log_name(name, nb, sizeof nb), ownertext,
        class_name(cls), srctext, severity == severity_fail ? "rejecting" : "proceeding anyway");
    return severity == severity_fail ? 0 : 1;
}

int ns_ownercontext(int type, int transport)
{
    // The transport counts only for the three types listed; any other type gives domain_ctx
    // whatever the transport.
    switch (type) {
    case T_A:
    case T_WKS:
    case T_MX:
        switch (transport) {
        case primary_trans:
        case secondary_trans:
            return owner_ctx;
        case response_trans:
            return hostname_ctx;
        default:
            panic("impossible condition in ns_ownercontext()");
        }
    default:
        return domain_ctx;
    }
}

int ptr_context(const char* owner)
{
    if (name_in_domain(owner, "in-addr.arpa") || name_in_domain(owner, "ip6.int"))
        return hostname_ctx;
    return domain_ctx;
}
