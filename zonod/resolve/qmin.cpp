// QNAME minimisation (see qmin.h): the next name to ask and the swap of the
// pending query's message between the minimised and the whole question.
#include "qmin.h"

#include <cstdlib>
#include <cstring>

#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "db.h"
#include "panic.h"
#include "resolver/res.h"
#include "resolver/wire.h"
#include "settings.h"

namespace {

// The offsets of the unescaped dots of name that separate its labels, at
// most `max` of them; returns their number.  A trailing dot ends the name.
int label_dots(const char* name, int* dots, int max)
{
    int n = 0;
    for (int i = 0; name[i] != '\0'; i++) {
        if (name[i] == '\\') {
            if (name[i + 1] == '\0')
                break;
            i++;  // \X or the first digit of \DDD (the other two are no dots)
            continue;
        }
        if (name[i] == '.' && name[i + 1] != '\0' && n < max)
            dots[n++] = i;
    }
    return n;
}

enum class known {
    nothing,
    exists,
    no_name
};

// What the cache holds at exactly `name` (class cls): data of any kind or a
// negative answer saying it exists, a name error, or nothing.
known cache_knows(const char* name, int cls)
{
    hash_table* htp = main_table;
    const char* fname = nullptr;
    namebuf* np = nlookup(name, &htp, &fname, 0);
    if (np == nullptr || fname != name)
        return known::nothing;
    for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
        if (dp->d_class != cls || stale(dp))
            continue;
        return dp->d_rcode == DB_RCODE_NXDOMAIN ? known::no_name : known::exists;
    }
    return known::nothing;
}

bool wanted_for(const pending_query* qp)
{
    return !no_qname_minimisation && !qp->q_minoff && qp->q_forwarder == nullptr && !forward_only &&
           qp->q_query != nullptr && qp->q_qclass == C_IN &&
           !(qp->q_kind & (QF_PRIMING | QF_ZSERIAL));
}

}  // namespace

int name_labels(const char* name)
{
    if (name[0] == '\0' || (name[0] == '.' && name[1] == '\0'))
        return 0;
    int dots[DNS_NAME_TEXT_MAX];
    return 1 + label_dots(name, dots, DNS_NAME_TEXT_MAX);
}

const char* name_suffix(const char* name, int n)
{
    int total = name_labels(name);
    if (n >= total)
        return name;
    if (n <= 0)
        return name + strlen(name);
    int dots[DNS_NAME_TEXT_MAX];
    (void)label_dots(name, dots, DNS_NAME_TEXT_MAX);
    return name + dots[total - n - 1] + 1;
}

int qmin_next_labels(int total, int have, int sent)
{
    if (sent >= QMIN_MAX_QUERIES)
        return total;
    int add = 1;
    if (sent >= QMIN_ONE_LABEL) {
        add = (total - have) / (QMIN_MAX_QUERIES - sent);
        if (add < 1)
            add = 1;
    }
    return have + add < total ? have + add : total;
}

void qmin_full(pending_query* qp)
{
    if (qp->q_fullquery != nullptr) {
        free(qp->q_query);
        qp->q_query = qp->q_fullquery;
        qp->q_msglen = qp->q_fulllen;
        qp->q_fullquery = nullptr;
        qp->q_fulllen = 0;
    }
    free(qp->q_minname);
    qp->q_minname = nullptr;
}

void qmin_prepare(pending_query* qp, const char* cut, bool same_servers)
{
    if (!wanted_for(qp)) {
        qmin_full(qp);
        return;
    }
    const char* full = qp->q_qname;
    const int total = name_labels(full);
    int have = name_labels(cut);
    if (same_servers && qp->q_minname != nullptr) {
        int m = name_labels(qp->q_minname);
        if (m > have)
            have = m;
    }
    const char* child = nullptr;
    while (child == nullptr) {
        have = qmin_next_labels(total, have, qp->q_minsent);
        if (have >= total) {
            qmin_full(qp);
            return;
        }
        const char* name = name_suffix(full, have);
        switch (cache_knows(name, qp->q_qclass)) {
        case known::exists:
            // No cut there that the cache would not know: a label more.
            ddt_printf(3, "qmin: %s known, stepped over\n", name);
            break;
        case known::no_name:
            // Nothing below it either, by the cache: the whole question
            // settles it.
            qmin_full(qp);
            return;
        case known::nothing:
            child = name;
            break;
        }
    }
    uint8_t buf[DNS_PACKET_MAX];
    int len = res_mkquery(OP_QUERY, child, qp->q_qclass, T_A, nullptr, 0, nullptr, buf, sizeof buf);
    if (len < 0) {
        qmin_full(qp);
        return;
    }
    auto* m = static_cast<uint8_t*>(malloc(size_t(len)));
    char* name = strdup(child);
    if (m == nullptr || name == nullptr)
        panic("qmin: out of memory");
    memcpy(m, buf, size_t(len));
    memcpy(m, &qp->q_nsid, 2);  // a new one comes with the send
    if (qp->q_fullquery == nullptr) {
        qp->q_fullquery = qp->q_query;
        qp->q_fulllen = qp->q_msglen;
    } else {
        free(qp->q_query);
    }
    qp->q_query = m;
    qp->q_msglen = len;
    free(qp->q_minname);
    qp->q_minname = name;
    qp->q_minsent++;
    ddt_printf(2, "qmin: %s A for %s (cut '%s', %d sent)\n", child, full, cut, int(qp->q_minsent));
}

const char* qmin_asked_name(const pending_query* qp)
{
    return qp->q_minname != nullptr ? qp->q_minname : qp->q_qname;
}

int qmin_asked_type(const pending_query* qp)
{
    return qp->q_minname != nullptr ? T_A : qp->q_qtype;
}
