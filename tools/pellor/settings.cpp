// The "set" keywords: the prefix table, the settings listing, the search
// list rules and the type and class mnemonics.
#include "internal.h"
#include "pellor.h"

#include "resolver/res.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// What a keyword does, kept apart from its spelling so that several rows can share one action, as
// "q" and "ty" do.
enum class act {
    list_all,
    d2_on,
    d2_off,
    defname_on,
    defname_off,
    domain,
    debug_on,
    debug_off,
    igntc_on,
    igntc_off,
    port,
    type,
    cls,
    recurse_on,
    recurse_off,
    retry,
    root,
    search_on,
    search_off,
    srchlist,
    timeout,
    vc_on,
    vc_off,
    edns_on,
    edns_off,
    bufsize,
};

// One keyword: the text compared with the setting over `chars`
// characters, case-sensitively.  Rows are tried in order; the first match
// wins, so the order below is part of the syntax.
struct setting_row {
    const char* keyword;
    // Characters that must agree; whatever follows them is ignored. This can be less than the
    // keyword's length: "deb" with 1 accepts "d" and "debug" alike.
    size_t chars;
    act action;
};

// Short prefixes must stay below the longer ones they would swallow. "d2", "def" and "do" come
// before "deb", whose single compared letter would otherwise take them all and turn on debug mode.
constexpr setting_row setting_table[] = {
    {"all", 3, act::list_all},
    {"ALL", 3, act::list_all},
    {"d2", 2, act::d2_on},
    {"nod2", 4, act::d2_off},
    {"def", 3, act::defname_on},
    {"nodef", 5, act::defname_off},
    {"do", 2, act::domain},
    {"deb", 1, act::debug_on},
    {"nodeb", 5, act::debug_off},
    {"ig", 2, act::igntc_on},
    {"noig", 4, act::igntc_off},
    {"po", 2, act::port},
    {"q", 1, act::type},
    {"ty", 2, act::type},
    {"cl", 2, act::cls},
    {"rec", 3, act::recurse_on},
    {"norec", 5, act::recurse_off},
    {"ret", 3, act::retry},
    {"ro", 2, act::root},
    {"sea", 3, act::search_on},
    {"nosea", 5, act::search_off},
    {"srchl", 5, act::srchlist},
    {"ti", 2, act::timeout},
    {"v", 1, act::vc_on},
    {"nov", 3, act::vc_off},
    {"ed", 2, act::edns_on},
    {"noed", 4, act::edns_off},
    {"bu", 2, act::bufsize},
};

using pellor_detail::first_word;
using pellor_detail::is_space;
using pellor_detail::skip_space;

// A decimal integer that is the whole word at p (leading white space and a
// sign allowed); false when the text is no such number or out of range.
bool parse_decimal(const char* p, long* out)
{
    p = skip_space(p);
    char* end = nullptr;
    // Refuses an empty value and plain words before strtol() sees them.
    if (*p != '-' && *p != '+' && !std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    // strtol() reports overflow through errno and does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    // A lone sign leaves end at p. "12x" is refused, while "12 x" gives 12, since white space ends
    // the word.
    if (end == p || errno != 0 || (*end != '\0' && !is_space(*end)))
        return false;
    *out = v;
    return true;
}

void set_option(uint32_t bits, bool on)
{
    if (on)
        resolver.options |= bits;
    else
        resolver.options &= ~bits;
}

// Carries out one setting. The value is null when the text had no "="; settings that need one then
// stay as they are. Numbers out of range are dropped the same way, without a message, and
// ApplySetting() still reports success.
void apply(act a, const char* value)
{
    long n = 0;
    char word[PELLOR_NAME_MAX];
    switch (a) {
    case act::list_all:
        ListSettings();
        break;
    // The second level also needs the ordinary debug bit, so both are set here. Turning d2 off
    // leaves plain debugging on, whereas "nodebug" clears both.
    case act::d2_on:
        set_option(RES_OPT_DEBUG | PELLOR_OPT_DEBUG2, true);
        break;
    case act::d2_off:
        set_option(PELLOR_OPT_DEBUG2, false);
        std::fputs("d2 mode disabled; still in debug mode\n", result_stream);
        break;
    case act::defname_on:
        set_option(RES_OPT_DEFNAMES, true);
        break;
    case act::defname_off:
        set_option(RES_OPT_DEFNAMES, false);
        break;
    case act::domain:
        if (value != nullptr) {
            first_word(value, word, sizeof word);
            if (word[0] != '\0')
                std::snprintf(resolver.default_domain, sizeof resolver.default_domain, "%s", word);
            // Runs even when the word is empty: the old domain then stays, and the search list is
            // built from it afresh, replacing any list set by hand.
            RebuildSearchFromDomain();
        }
        break;
    case act::debug_on:
        set_option(RES_OPT_DEBUG, true);
        break;
    case act::debug_off:
        set_option(RES_OPT_DEBUG | PELLOR_OPT_DEBUG2, false);
        break;
    case act::igntc_on:
        set_option(RES_OPT_IGNTC, true);
        break;
    case act::igntc_off:
        set_option(RES_OPT_IGNTC, false);
        break;
    case act::port:
        // A port that does not fit 16 bits is refused rather than wrapped.
        if (value != nullptr && parse_decimal(value, &n) && n >= 0 && n <= 0xFFFF)
            server_port = uint16_t(n);
        break;
    case act::type:
        if (value != nullptr) {
            first_word(value, word, sizeof word);
            // The current type goes in as the fallback, so an unknown mnemonic leaves the setting
            // unchanged.
            query_type = StringToType(word, query_type);
        }
        break;
    case act::cls:
        if (value != nullptr) {
            first_word(value, word, sizeof word);
            query_class = StringToClass(word, query_class);
        }
        break;
    case act::recurse_on:
        set_option(RES_OPT_RECURSE, true);
        break;
    case act::recurse_off:
        set_option(RES_OPT_RECURSE, false);
        break;
    // Zero is accepted here; exchange() still asks once.
    case act::retry:
        if (value != nullptr && parse_decimal(value, &n) && n >= 0 && n <= INT_MAX)
            resolver.retry_count = int(n);
        break;
    case act::root:
        if (value != nullptr) {
            first_word(value, word, sizeof word);
            if (word[0] != '\0')
                std::snprintf(root_server_name, sizeof root_server_name, "%s", word);
        }
        break;
    case act::search_on:
        set_option(RES_OPT_DNSRCH, true);
        break;
    case act::search_off:
        set_option(RES_OPT_DNSRCH, false);
        break;
    case act::srchlist:
        if (value != nullptr)
            SetSearchList(value);
        break;
    // Zero is accepted here too; exchange() raises the wait to one second.
    case act::timeout:
        if (value != nullptr && parse_decimal(value, &n) && n >= 0 && n <= INT_MAX)
            resolver.retrans_time = int(n);
        break;
    case act::vc_on:
        set_option(RES_OPT_USEVC, true);
        break;
    case act::vc_off:
        set_option(RES_OPT_USEVC, false);
        break;
    case act::edns_on:
        edns_enabled = true;
        break;
    case act::edns_off:
        edns_enabled = false;
        break;
    case act::bufsize:
        // Below 512 means 512 to any server; above the answer buffer it
        // could not be taken.
        if (value != nullptr && parse_decimal(value, &n) && n >= 512 && n <= PELLOR_PACKET_SIZE)
            edns_bufsize = int(n);
        break;
    }
}

// Appends formatted text to the listing buffer, cutting at its end.
struct listing {
    char text[PELLOR_LISTING_MAX];
    // Characters used, without the terminator. It stays below sizeof text, so text + len is where
    // the next piece starts.
    size_t len = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

void listing::add(const char* format, ...)
{
    // When just the terminator's byte is left, further text is dropped.
    if (len + 1 >= sizeof text)
        return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(text + len, sizeof text - len, format, ap);
    va_end(ap);
    // vsnprintf() returns the length the full text would have had, not what it stored. With 10
    // bytes left and 30 characters to add, 9 are written, and the minimum stops len at the
    // terminator instead of moving it past the buffer.
    if (n > 0)
        len = std::min(sizeof text - 1, len + size_t(n));
}

const char* no_if_off(uint32_t bit) { return (resolver.options & bit) ? "" : "no"; }

}  // namespace

// Turns a mnemonic into its number. An unknown one is reported and old_value comes back, so
// callers can assign the result without testing it.
int StringToType(const char* text, int old_value)
{
    const int t = rr_type_from_text(text);
    if (t < 0) {
        std::fprintf(stderr, "unknown query type: %s\n", text);
        return old_value;
    }
    return t;
}

// Works like StringToType(), with the class table behind it.
int StringToClass(const char* text, int old_value)
{
    const int c = rr_class_from_text(text);
    if (c < 0) {
        std::fprintf(stderr, "unknown query class: %s\n", text);
        return old_value;
    }
    return c;
}

// Takes one setting, from the start-up file or the command line. LOOKUP_OK means that the keyword
// was known, not that its value was accepted.
int ApplySetting(const char* text)
{
    const char* p = skip_space(text);
    // The leading "set " is optional, so "set timeout=5" in a file and "timeout=5" from an option
    // take the same path.
    if (std::strncmp(p, "set ", 4) == 0)
        p = skip_space(p + 4);
    if (*p == '\0') {
        std::fputs("*** Invalid set command\n", stderr);
        return LOOKUP_ERROR;
    }
    for (const setting_row& row : setting_table) {
        if (std::strncmp(p, row.keyword, row.chars) != 0)
            continue;
        // The value begins after the first "=", wherever the keyword ended: "type=MX" and "ty=MX"
        // both pass "MX".
        const char* eq = std::strchr(p, '=');
        apply(row.action, eq != nullptr ? eq + 1 : nullptr);
        return LOOKUP_OK;
    }
    std::fprintf(stderr, "*** Invalid option: %s\n", p);
    return LOOKUP_ERROR;
}

// Derives the search list from the default domain. The entries point into resolver.default_domain
// and are not copies, so a change to that buffer changes the list as well and must be followed by
// a rebuild.
void RebuildSearchFromDomain()
{
    char* cp = resolver.default_domain;
    int dots = 0;
    for (const char* q = cp; *q != '\0'; ++q)
        if (*q == '.')
            ++dots;
    char** pp = resolver.search_list;
    *pp++ = cp;
    // Each parent kept still holds a dot: a.b.c.d gives a.b.c.d, b.c.d, c.d.
    while (dots >= 2 && pp < resolver.search_list + 3) {
        cp = std::strchr(cp, '.');
        if (cp == nullptr)
            break;
        *pp++ = ++cp;
        --dots;
    }
    *pp = nullptr;
    // pellor_start() calls resolver_init() only while this bit is clear.
    resolver.options |= RES_OPT_INIT;
}

// Takes a list separated by slashes. It is copied into default_domain and split there, so the
// first element also becomes the default domain, and the whole list must fit that one buffer.
void SetSearchList(const char* list)
{
    std::strncpy(resolver.default_domain, list, sizeof resolver.default_domain - 1);
    resolver.default_domain[sizeof resolver.default_domain - 1] = '\0';
    if (char* nl = std::strchr(resolver.default_domain, '\n'); nl != nullptr)
        *nl = '\0';
    char* cp = resolver.default_domain;
    char** pp = resolver.search_list;
    *pp++ = cp;
    bool after_slash = false;
    // Each slash becomes a terminator, and the next character that is no slash starts an element.
    // "a.b//c.d" gives "a.b" and "c.d", with the empty part skipped. The null below can land at
    // index RES_MAXDNSRCH, so the array needs that one slot extra.
    for (; *cp != '\0' && pp < resolver.search_list + RES_MAXDNSRCH; ++cp) {
        if (*cp == '/') {
            *cp = '\0';
            after_slash = true;
        } else if (after_slash) {
            *pp++ = cp;
            after_slash = false;
        }
    }
    // The scan may stop inside the last element: a slash there ends it.
    if (char* slash = std::strchr(pp[-1], '/'); slash != nullptr)
        *slash = '\0';
    *pp = nullptr;
}

// Prints the host entries straight to result_stream, but gathers the options in a buffer so that
// result_list_hook gets them as one text.
void ListSettings()
{
    PrintHostEntry(result_stream, "Default Server:", &default_server);
    if (current_host_valid)
        PrintHostEntry(result_stream, "Host:", &current_host);

    // Being static, the buffer keeps the previous listing, so the length and the first byte are
    // reset before use. The text handed to the hook is valid until the next call.
    static listing l;
    l.len = 0;
    l.text[0] = '\0';
    l.add("Set options:\n");
    l.add("  %sdebug  \t", no_if_off(RES_OPT_DEBUG));
    l.add("  %sdefname\t", no_if_off(RES_OPT_DEFNAMES));
    l.add("  %ssearch\t", no_if_off(RES_OPT_DNSRCH));
    l.add("  %srecurse\n", no_if_off(RES_OPT_RECURSE));
    l.add("  %sd2\t\t", no_if_off(PELLOR_OPT_DEBUG2));
    l.add("  %svc\t\t", no_if_off(RES_OPT_USEVC));
    l.add("  %signoretc\t", no_if_off(RES_OPT_IGNTC));
    l.add("  port=%u\n", unsigned(server_port));
    l.add("  %sedns\t\t", edns_enabled ? "" : "no");
    l.add("  bufsize=%d\n", edns_bufsize);
    l.add("  querytype=%s\t", type_name(query_type));
    l.add("  class=%s\t", class_name(query_class));
    l.add("  timeout=%d\t", resolver.retrans_time);
    l.add("  retry=%d\n", resolver.retry_count);
    l.add("  root=%s\n", root_server_name);
    l.add("  domain=%s\n", resolver.default_domain);
    l.add("  srchlist=%s", resolver.search_list[0] != nullptr ? resolver.search_list[0] : "");
    // The loop starts at the second entry, so the first must be known to exist or it would step
    // over the terminating null. The slashes give the form that SetSearchList() reads.
    if (resolver.search_list[0] != nullptr)
        for (char** pp = resolver.search_list + 1; *pp != nullptr; ++pp)
            l.add("%c%s", '/', *pp);
    l.add("\n");
    l.add("\n");
    if (result_list_hook != nullptr)
        result_list_hook(l.text);
}
