// DNS message primitives: header fields, code tables, name expansion and
// compression, name syntax checks and the bounds-checked message cursor.
#include "resolver/wire.h"
#include "resolver/rrtype.h"

#include <cstdio>
#include <cstring>
#include <iterator>

// ---- header ------------------------------------------------------------

bool header_get(std::span<const uint8_t> msg, dns_header* h)
{
    // Tested before any field is read, so on false h keeps its old contents.
    if (h == nullptr || msg.size() < size_t(DNS_HEADER_SIZE))
        return false;
    const uint8_t* p = msg.data();
    h->id = hdr_id(p);
    h->qr = hdr_qr(p);
    h->opcode = uint8_t(hdr_opcode(p));
    h->aa = hdr_aa(p);
    h->tc = hdr_tc(p);
    h->rd = hdr_rd(p);
    h->ra = hdr_ra(p);
    h->z = (p[3] & hdr_bits::Z) != 0;
    h->ad = hdr_ad(p);
    h->cd = hdr_cd(p);
    h->rcode = uint8_t(hdr_rcode(p));
    h->qdcount = uint16_t(hdr_count(p, QDSECT));
    h->ancount = uint16_t(hdr_count(p, ANSECT));
    h->nscount = uint16_t(hdr_count(p, NSSECT));
    h->arcount = uint16_t(hdr_count(p, ARSECT));
    return true;
}

void header_put(const dns_header& h, uint8_t* msg)
{
    // Both flag bytes are cleared first, so bits left in a reused buffer cannot show through. The
    // id and the counts are overwritten whole and need no clearing.
    msg[2] = msg[3] = 0;
    hdr_set_id(msg, h.id);
    // The & 1 keeps a flag field holding more than one bit from spilling into its neighbours in
    // the byte.
    hdr_set_qr(msg, h.qr & 1);
    hdr_set_opcode(msg, h.opcode);
    hdr_set_aa(msg, h.aa & 1);
    hdr_set_tc(msg, h.tc & 1);
    hdr_set_rd(msg, h.rd & 1);
    hdr_set_ra(msg, h.ra & 1);
    hdr_bits::set(msg[3], hdr_bits::Z, h.z & 1);
    hdr_set_ad(msg, h.ad & 1);
    hdr_set_cd(msg, h.cd & 1);
    hdr_set_rcode(msg, h.rcode);
    hdr_set_count(msg, QDSECT, h.qdcount);
    hdr_set_count(msg, ANSECT, h.ancount);
    hdr_set_count(msg, NSSECT, h.nscount);
    hdr_set_count(msg, ARSECT, h.arcount);
}

// ---- code tables -------------------------------------------------------

namespace {
// The mnemonics of the table of record types as a code table, for the
// callers that look codes up by text.
const sym_entry* type_sym_rows()
{
    static sym_entry rows[128];
    size_t n = 0;
    // n + 1 keeps the last row free for the null entry that ends the table; types beyond 127 rows
    // would be left out and then show up as TYPE numbers.
    for (const rr_type* t = rr_types; t->mnemonic != nullptr && n + 1 < std::size(rows); t++)
        rows[n++] = {t->code, t->mnemonic, t->description};
    rows[n] = {0, nullptr, nullptr};
    return rows;
}
}  // namespace

const sym_entry* const type_syms = type_sym_rows();

// The order matters for duplicate codes: C_HS prints as "HS" because that row comes first, while
// "HESIOD" is still understood as text. The closing row holds C_IN, which sym_from_text returns
// for an unknown class.
const sym_entry class_syms[] = {
    {C_IN, "IN", nullptr},
    {C_CHAOS, "CHAOS", nullptr},
    {C_HS, "HS", nullptr},
    {C_HS, "HESIOD", nullptr},
    {C_ANY, "ANY", nullptr},
    {C_IN, nullptr, nullptr},
};

// Indexed directly by the 4-bit opcode of the header, so the sixteen entries cover the full range
// of the field. Values without a name show as their number. rcode_names works the same way.
const char* const opcode_names[16] = {
    "QUERY",
    "IQUERY",
    "CQUERYM",
    "CQUERYU",
    "NOTIFY",
    "5",
    "6",
    "7",
    "8",
    "UPDATEA",
    "UPDATED",
    "UPDATEDA",
    "UPDATEM",
    "UPDATEMA",
    "ZONEINIT",
    "ZONEREF",
};

const char* const rcode_names[16] = {
    "NOERROR",
    "FORMERR",
    "SERVFAIL",
    "NXDOMAIN",
    "NOTIMP",
    "REFUSED",
    "6",
    "7",
    "8",
    "9",
    "10",
    "11",
    "12",
    "13",
    "14",
    "NOCHANGE",
};

namespace {

bool text_equal_nocase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        // A shorter string fails here, as its NUL differs from the other's next character; the
        // loop therefore cannot run past either end.
        if (ascii_lower(uint8_t(*a)) != ascii_lower(uint8_t(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

// sym_to_text with the buffer for the decimal fallback given by the caller,
// so type_name and class_name each keep their own.
const char* sym_text_into(const sym_entry* table, int code, int* success, char* buf, size_t bufsiz)
{
    for (const sym_entry* e = table; e->mnemonic != nullptr; ++e) {
        if (e->code == code) {
            if (success != nullptr)
                *success = 1;
            return e->mnemonic;
        }
    }
    // buf is written only when no row matches. On a match the result points into the table and
    // stays good, while the fallback lasts until buf is used again.
    std::snprintf(buf, bufsiz, "%d", code);
    if (success != nullptr)
        *success = 0;
    return buf;
}

}  // namespace

int sym_from_text(const sym_entry* table, const char* text, int* success)
{
    const sym_entry* e = table;
    for (; e->mnemonic != nullptr; ++e) {
        // A null text matches nothing and ends up at the closing row, like unknown text.
        if (text != nullptr && text_equal_nocase(e->mnemonic, text)) {
            if (success != nullptr)
                *success = 1;
            return e->code;
        }
    }
    if (success != nullptr)
        *success = 0;
    // e now stands on the closing row, so its code is the table's default: C_IN for classes, 0 for
    // types. Only success tells this from a real match.
    return e->code;
}

const char* sym_to_text(const sym_entry* table, int code, int* success)
{
    thread_local char buf[16];
    return sym_text_into(table, code, success, buf, sizeof buf);
}

const char* type_name(int type)
{
    thread_local char buf[16];
    int ok = 0;
    const char* t = sym_text_into(type_syms, type, &ok, buf, sizeof buf);
    // t already points at buf in this case, so rewriting buf changes what is returned: an unknown
    // 65280 comes back as "TYPE65280" instead of "65280". The next call on the same thread may
    // overwrite it.
    if (!ok)
        std::snprintf(buf, sizeof buf, "TYPE%d", type);
    return t;
}

const char* class_name(int cls)
{
    thread_local char buf[16];
    int ok = 0;
    const char* t = sym_text_into(class_syms, cls, &ok, buf, sizeof buf);
    if (!ok)
        std::snprintf(buf, sizeof buf, "CLASS%d", cls);
    return t;
}

// ---- names -------------------------------------------------------------

uint8_t ascii_lower(uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return uint8_t(c - 'A' + 'a');
    return c;
}

namespace {
// True when the byte at s[i] is preceded by an odd number of backslashes.
bool escaped_at(const char* s, size_t i)
{
    size_t n = 0;
    // Counts backslashes leftwards from s[i]. In "a\." the dot has one before it and is part of
    // the label; in "a\\." it has two, which form an escaped backslash, and the dot separates.
    while (i > n && s[i - n - 1] == '\\')
        n++;
    return (n & 1) != 0;
}
}  // namespace

int text_in_domain(const char* name, const char* domain)
{
    size_t n = std::strlen(name), d = std::strlen(domain);
    // An unescaped final dot is ignored on both sides, so "example.com." and "example.com" are
    // equal here.
    if (n > 0 && name[n - 1] == '.' && !escaped_at(name, n - 1))
        n--;
    if (d > 0 && domain[d - 1] == '.' && !escaped_at(domain, d - 1))
        d--;
    // The root has every name beneath it.
    if (d == 0)
        return 1;
    if (n < d)
        return 0;
    if (n > d) {
        // A longer name needs at least one character and a dot in front of the domain, so one
        // extra character is not enough.
        if (n < d + 2)
            return 0;
        const size_t dot = n - d - 1;
        if (name[dot] != '.' || escaped_at(name, dot))
            return 0;
    }
    for (size_t i = 0; i < d; i++)
        if (ascii_lower(uint8_t(name[n - d + i])) != ascii_lower(uint8_t(domain[i])))
            return 0;
    return 1;
}

// Writes the name at src as text without a final dot, the root as an empty string, and returns how
// many bytes the name takes at src itself. Behind a pointer the bytes lie elsewhere in the message
// and do not count. On failure dst may hold part of a name, without a NUL.
int dn_expand(const uint8_t* msg, const uint8_t* eom, const uint8_t* src, char* dst, int dstsiz)
{
    if (msg == nullptr || eom == nullptr || src == nullptr || dst == nullptr || dstsiz <= 0)
        return -1;
    if (eom <= msg || src < msg || src >= eom)
        return -1;
    const size_t msglen = size_t(eom - msg);
    const size_t start = size_t(src - msg);
    size_t pos = start;
    char* out = dst;
    char* const lim = dst + dstsiz;
    long consumed = -1;
    size_t examined = 0;  // message bytes looked at, to stop pointer loops
    int wire = 0;         // wire octets of the name so far
    bool first = true;

    for (;;) {
        if (pos >= msglen)
            return -1;
        const uint8_t n = msg[pos++];
        if (n == 0)
            break;
        switch (n & DNS_POINTER_MASK) {
        case 0: {
            // The name's wire length counts the zero octet that ends it too.
            wire += n + 1;
            if (wire + 1 > DNS_NAME_WIRE_MAX)
                return -1;
            if (!first) {
                if (out >= lim)
                    return -1;
                *out++ = '.';
            }
            first = false;
            // Strictly more room than n is needed, so that the NUL still fits after the label's
            // last byte.
            if (lim - out <= n)
                return -1;
            examined += size_t(n) + 1;
            for (int i = 0; i < n; ++i) {
                if (pos >= msglen)
                    return -1;
                const uint8_t c = msg[pos++];
                // The text form ends at its NUL, so a zero byte inside a
                // label would silently turn the name into a shorter one.
                if (c == 0)
                    return -1;
                if (c == '.' || c == '\\') {
                    // Room for the backslash, this byte, the rest and the NUL.
                    if (lim - out <= (n - 1 - i) + 2)
                        return -1;
                    *out++ = '\\';
                }
                *out++ = char(c);
            }
            break;
        }
        case DNS_POINTER_MASK: {
            if (pos >= msglen)
                return -1;
            // Only the first pointer fixes the count, for the name ends there in its own place.
            // With "www" at offset 40 and a pointer at 44, pos is 45 now and the result is 45 + 1
            // - 40 = 6.
            if (consumed < 0)
                consumed = long(pos + 1 - start);
            const size_t target = (size_t(n & 0x3F) << 8) | msg[pos];
            if (target >= msglen)
                return -1;
            pos = target;
            examined += 2;
            // A name that walks honestly cannot look at more bytes than the message has; a loop
            // adds at least 2 on each turn and so is stopped.
            if (examined >= msglen)
                return -1;  // pointer loop
            break;
        }
        default:
            return -1;  // label types 01 and 10
        }
    }
    *out = '\0';
    if (consumed < 0)
        consumed = long(pos - start);
    return int(consumed);
}

// Looks for text among the names at the table's positions and returns the offset of the first one
// equal to it in full. Suffixes are found as well because dn_comp records the start of each label
// it can, not just the start of each name.
int name_find_ptr(const char* text, const uint8_t* msg, const uint8_t* const* dnptrs,
                  const uint8_t* const* lastdnptr)
{
    if (text == nullptr || msg == nullptr || dnptrs == nullptr)
        return -1;
    for (const uint8_t* const* cpp = dnptrs; cpp != lastdnptr && *cpp != nullptr; ++cpp) {
        const uint8_t* const sp = *cpp;
        if (sp < msg)
            continue;
        const uint8_t* cp = sp;
        const char* dn = text;
        int wire = 0;
        bool match = false;
        bool miss = false;
        while (!miss && !match) {
            const uint8_t n = *cp++;
            if (n == 0) {
                // Reached with text left over when the stored name is the shorter one. A final dot
                // in text has been consumed by now, so it does not prevent a match.
                match = (*dn == '\0');
                miss = !match;
                break;
            }
            switch (n & DNS_POINTER_MASK) {
            case 0: {
                wire += n + 1;
                if (wire > DNS_NAME_WIRE_MAX) {
                    miss = true;
                    break;
                }
                for (int i = 0; i < n && !miss; ++i) {
                    if (*dn == '.' || *dn == '\0') {
                        miss = true;
                        break;
                    }
                    // The character after a backslash is compared literally, which is how a dot
                    // inside a label can match.
                    if (*dn == '\\') {
                        ++dn;
                        if (*dn == '\0') {
                            miss = true;
                            break;
                        }
                    }
                    if (ascii_lower(uint8_t(*dn++)) != ascii_lower(*cp++))
                        miss = true;
                }
                if (miss)
                    break;
                const char next = *dn++;
                // The text has ended, so it matches only if the stored name ends right here as
                // well; otherwise the stored name is longer.
                if (next == '\0' && *cp == 0)
                    match = true;
                else if (next != '.')
                    miss = true;
                break;
            }
            case DNS_POINTER_MASK: {
                // The table holds names written by this message's builder,
                // whose pointers always lead back; anything else is not
                // followed, so the walk always ends.
                const uint8_t* const to = msg + ((size_t(n & 0x3F) << 8) | *cp);
                // cp is one past the pointer's first byte, so cp - 1 is the pointer itself. A
                // target there or later gives up the whole search, not just this entry.
                if (to >= cp - 1)
                    return -1;
                cp = to;
                break;
            }
            default:
                return -1;
            }
        }
        if (match)
            return int(sp - msg);
    }
    return -1;
}

int dn_comp(const char* src, uint8_t* dst, int dstsiz, const uint8_t** dnptrs, const uint8_t** lastdnptr)
{
    if (src == nullptr || dst == nullptr || dstsiz <= 0)
        return -1;
    const int size = dstsiz < DNS_NAME_WIRE_MAX ? dstsiz : DNS_NAME_WIRE_MAX;
    const uint8_t* msg = nullptr;
    const uint8_t** first = nullptr;  // first name entry of the table
    const uint8_t** lpp = nullptr;    // end of the table at the call
    if (dnptrs != nullptr && *dnptrs != nullptr) {
        msg = *dnptrs;
        first = dnptrs + 1;
        lpp = first;
        while (lpp != lastdnptr && *lpp != nullptr)
            ++lpp;
    }
    // Positions to add to the table; they go in only when the whole name
    // fits, so a failure leaves the table exactly as it was.
    const uint8_t* pending[DNS_NAME_WIRE_MAX / 2 + 1];
    int npending = 0;
    // Free places between the end of the list and lastdnptr. With a null lastdnptr there are none:
    // the table is searched but not extended.
    const long slots = (msg != nullptr && lastdnptr != nullptr && lastdnptr > lpp) ? long(lastdnptr - lpp) : 0;

    int len = 0;
    bool hit = false;
    const char* dn = src;
    char c = *dn++;
    while (c != '\0') {
        if (msg != nullptr) {
            // dn is one past c, so dn - 1 is the text from the current label on. The search
            // happens before a label is written, so the longest known suffix is found first.
            const int off = name_find_ptr(dn - 1, msg, first, lpp);
            // A pointer holds 14 bits of offset; a match from 0x4000 on cannot be expressed and
            // the label is written out instead.
            if (off >= 0 && off < 0x4000) {
                if (size - len < 2)
                    return -1;
                dst[len++] = uint8_t(DNS_POINTER_MASK | (off >> 8));
                dst[len++] = uint8_t(off & 0xFF);
                hit = true;
                break;
            }
            // Keep one slot for the ending null entry; positions past the
            // reach of a 14-bit offset are not worth recording.
            if (npending + 1 < slots && npending < int(std::size(pending)) && dst + len - msg < 0x4000)
                pending[npending++] = dst + len;
        }
        // The length octet is reserved now and filled in after the label, when its size with the
        // escapes removed is known.
        const int lenbyte = len++;
        for (;;) {
            if (c == '.') {
                c = *dn++;
                break;
            }
            // The next character is taken literally, so "a\.b" gives one label of three bytes.
            if (c == '\\') {
                c = *dn++;
                if (c == '\0')
                    break;
            }
            if (len >= size)
                return -1;
            dst[len++] = uint8_t(c);
            c = *dn++;
            if (c == '\0')
                break;
        }
        const int l = len - lenbyte - 1;
        if (l == 0 && c == '\0') {
            // A trailing "." (or the text ".") ends the name here.
            --len;
            // The length octet just given back will hold the closing zero, so its recorded
            // position must go as well.
            if (npending > 0 && pending[npending - 1] == dst + len)
                --npending;
            break;
        }
        // Turns away an empty label in the middle, as in "a..b", and any label over DNS_LABEL_MAX,
        // whose length would run into the pointer bits.
        if (l <= 0 || l > DNS_LABEL_MAX)
            return -1;
        dst[lenbyte] = uint8_t(l);
    }
    // A pointer ends the name by itself; only a name written out in full takes a zero octet.
    if (!hit) {
        if (len >= size)
            return -1;
        dst[len++] = 0;
    }
    for (int i = 0; i < npending; ++i)
        lpp[i] = pending[i];
    // The slot for this null was held back while collecting. Without it the next search would run
    // on into unset entries.
    if (npending > 0)
        lpp[npending] = nullptr;
    return len;
}

// Returns the size of the name where it stands, without following a pointer or looking at the
// bytes of a label.
int name_skip(const uint8_t* src, const uint8_t* eom)
{
    if (src == nullptr || eom == nullptr || src >= eom)
        return -1;
    const size_t avail = size_t(eom - src);
    size_t i = 0;
    while (i < avail) {
        const uint8_t n = src[i++];
        if (n == 0)
            return int(i);
        switch (n & DNS_POINTER_MASK) {
        case 0:
            i += n;
            // The labels so far and at least the zero octet still to come
            // (here or behind a pointer) must stay within a name's length.
            if (i + 1 > size_t(DNS_NAME_WIRE_MAX))
                return -1;
            break;
        case DNS_POINTER_MASK:
            ++i;
            // The pointer's second byte may lie beyond the end, in which case i has gone one past
            // avail.
            return i > avail ? -1 : int(i);
        default:
            return -1;
        }
    }
    // The end of the message came before the zero byte or a pointer.
    return -1;
}

// ---- name syntax checks ------------------------------------------------

namespace {

// Bytes of 128 or more fail every class: the checks take characters as
// signed bytes, which makes them negative.
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_border(int c) { return is_letter(c) || is_digit(c); }
bool is_middle(int c) { return is_border(c) || c == '-'; }
bool is_domain_char(int c) { return c > 0x20 && c < 0x7F; }

}  // namespace

int name_hostname_ok(const char* name)
{
    if (name == nullptr)
        return 0;
    const unsigned char* dn = reinterpret_cast<const unsigned char*>(name);
    // Starting as if after a dot puts the first character under the same rule as the start of any
    // other label.
    int pch = '.';
    int ch = *dn++;
    while (ch != '\0') {
        const int nch = *dn++;
        if (ch == '.') {
            // always accepted
        } else if (pch == '.') {
            if (!is_border(ch))
                return 0;
        } else if (nch == '.' || nch == '\0') {
            // A label's last character may not be a hyphen either: "a-b.c" passes, "a-.c" fails
            // because the character after the hyphen is a dot. An empty name passes, as the loop
            // does not run.
            if (!is_border(ch))
                return 0;
        } else if (!is_middle(ch)) {
            return 0;
        }
        pch = ch;
        ch = nch;
    }
    return 1;
}

int name_owner_ok(const char* name)
{
    if (name == nullptr)
        return 0;
    // The asterisk counts as a wildcard only when it is the whole first label. "*a.example" falls
    // through to the hostname check, which refuses it.
    if (name[0] == '*') {
        if (name[1] == '\0')
            return 1;
        if (name[1] == '.')
            return name_hostname_ok(name + 2);
    }
    return name_hostname_ok(name);
}

int name_mailbox_ok(const char* name)
{
    if (name == nullptr)
        return 0;
    if (*name == '\0')
        return 1;
    const unsigned char* dn = reinterpret_cast<const unsigned char*>(name);
    bool escaped = false;
    int ch;
    while ((ch = *dn++) != '\0') {
        if (!is_domain_char(ch))
            return 0;
        // The first unescaped dot parts the mailbox from its host. In "first\.last.example.com"
        // the dot after "first" is passed over and "example.com" goes to the stricter hostname
        // check.
        if (!escaped && ch == '.')
            return name_hostname_ok(reinterpret_cast<const char*>(dn));
        if (escaped)
            escaped = false;
        else if (ch == '\\')
            escaped = true;
    }
    // The text ended without such a dot, so there is a local part but no host; only the empty name
    // gets by without one.
    return 0;
}

int name_domain_ok(const char* name)
{
    if (name == nullptr)
        return 0;
    for (const unsigned char* dn = reinterpret_cast<const unsigned char*>(name); *dn != '\0'; ++dn)
        if (!is_domain_char(*dn))
            return 0;
    return 1;
}

// ---- the message cursor -------------------------------------------------

uint8_t msg_cursor::u8()
{
    // A failed read returns 0, does not move, and leaves err_ set, which makes the reads after it
    // fail too. Callers can therefore read several fields and test err() once at the end, as 0
    // alone may be real data.
    if (err_ || remaining() < 1) {
        err_ = true;
        return 0;
    }
    return msg_[pos_++];
}

uint16_t msg_cursor::u16()
{
    if (err_ || remaining() < 2) {
        err_ = true;
        return 0;
    }
    const uint16_t v = get_u16(msg_.data() + pos_);
    pos_ += 2;
    return v;
}

uint32_t msg_cursor::u32()
{
    if (err_ || remaining() < 4) {
        err_ = true;
        return 0;
    }
    const uint32_t v = get_u32(msg_.data() + pos_);
    pos_ += 4;
    return v;
}

bool msg_cursor::skip(size_t n)
{
    if (err_ || remaining() < n) {
        err_ = true;
        return false;
    }
    pos_ += n;
    return true;
}

std::span<const uint8_t> msg_cursor::bytes(size_t n)
{
    if (err_ || remaining() < n) {
        err_ = true;
        return {};
    }
    // A view into the message and not a copy, so it lives no longer than the message buffer.
    std::span<const uint8_t> s = msg_.subspan(pos_, n);
    pos_ += n;
    return s;
}

int msg_cursor::name(char* dst, int dstsiz)
{
    if (err_ || remaining() == 0) {
        err_ = true;
        return -1;
    }
    const uint8_t* base = msg_.data();
    // The limit is the end of the whole message and not end_, since inside a slice a pointer may
    // lead to a name outside it. The test below then makes sure that the bytes used in place stay
    // within the slice.
    const int n = dn_expand(base, base + msg_.size(), base + pos_, dst, dstsiz);
    if (n < 0 || size_t(n) > remaining()) {
        err_ = true;
        return -1;
    }
    pos_ += size_t(n);
    return n;
}

int msg_cursor::skip_name()
{
    if (err_ || remaining() == 0) {
        err_ = true;
        return -1;
    }
    // Here end_ is the right limit, because name_skip does not follow pointers.
    const int n = name_skip(msg_.data() + pos_, msg_.data() + end_);
    if (n < 0 || size_t(n) > remaining()) {
        err_ = true;
        return -1;
    }
    pos_ += size_t(n);
    return n;
}

// Appends the name to out in uncompressed wire form, case kept and closing zero included, and
// returns the bytes it takes in place. On failure the position stays, but labels appended before
// the error remain in out.
int msg_cursor::wire_name(std::string& out)
{
    if (err_)
        return -1;
    size_t p = pos_;
    size_t used = 0;
    size_t total = 0;
    for (;;) {
        if (p >= end_) {
            err_ = true;
            return -1;
        }
        const uint8_t c = msg_[p];
        if ((c & DNS_POINTER_MASK) == DNS_POINTER_MASK) {
            if (p + 1 >= end_) {
                err_ = true;
                return -1;
            }
            const size_t to = size_t(c & 0x3F) << 8 | msg_[p + 1];
            // Only the first pointer sets this: the name's own bytes end with it. 0 can stand for
            // unset, since a name takes at least one byte.
            if (used == 0)
                used = p + 2 - pos_;
            // Pointers must lead back. Labels may still run forward into the same pointer again,
            // but each such round adds to total, so the length limit ends it.
            if (to >= p) {
                err_ = true;
                return -1;
            }
            p = to;
            continue;
        }
        const size_t n = size_t(c) + 1;
        total += n;
        // The first test refuses the label types 01 and 10; pointers were dealt with above. total
        // includes the closing zero, so a name of exactly DNS_NAME_WIRE_MAX octets passes.
        if ((c & DNS_POINTER_MASK) != 0 || end_ - p < n || total > size_t(DNS_NAME_WIRE_MAX)) {
            err_ = true;
            return -1;
        }
        out.append(reinterpret_cast<const char*>(msg_.data() + p), n);
        p += n;
        if (c == 0)
            break;
    }
    if (used == 0)
        used = p - pos_;
    pos_ += used;
    return int(used);
}

// For names that must stand uncompressed: any octet with one of the top two bits set in place of a
// length is an error. The scan uses its own p, and bytes() moves the cursor once the name has
// proved whole.
std::span<const uint8_t> msg_cursor::flat_name()
{
    size_t p = pos_;
    for (;;) {
        if (err_ || p >= end_ || (msg_[p] & DNS_POINTER_MASK) != 0) {
            err_ = true;
            return {};
        }
        const size_t n = size_t(msg_[p]) + 1;
        if (end_ - p < n || p + n - pos_ > size_t(DNS_NAME_WIRE_MAX)) {
            err_ = true;
            return {};
        }
        p += n;
        if (n == 1)
            break;
    }
    return bytes(p - pos_);
}

bool msg_cursor::seek(size_t pos)
{
    // pos counts from the start of the message, also in a slice, and may go backwards. The end
    // itself is allowed and leaves nothing to read.
    if (err_ || pos > end_) {
        err_ = true;
        return false;
    }
    pos_ = pos;
    return true;
}

bool msg_cursor::rr_fixed(rr_head* h)
{
    // One check for all the fixed fields, so a short record fails as a whole with h zeroed and no
    // field half read. rdlen is not compared with what is left; that falls to the skip, bytes or
    // slice that follows.
    if (err_ || remaining() < size_t(DNS_RR_FIXED)) {
        err_ = true;
        *h = rr_head{};
        return false;
    }
    h->type = u16();
    h->cls = u16();
    h->ttl = u32();
    h->rdlen = u16();
    return true;
}

// Hands out a cursor over the next n bytes and moves this one past them. The slice keeps the whole
// message, so compressed names inside it still resolve. Its later errors stay its own: the caller
// has to test the slice as well as this cursor.
msg_cursor msg_cursor::slice(size_t n)
{
    msg_cursor s(msg_, pos_);
    if (err_ || remaining() < n) {
        err_ = true;
        // When n does not fit, both cursors are marked failed and the slice is empty, so a loop
        // over its remaining bytes does not start.
        s.end_ = pos_;
        s.err_ = true;
        return s;
    }
    s.end_ = pos_ + n;
    pos_ += n;
    return s;
}

bool rr_parent_side(int type, const uint8_t* data, size_t len)
{
    if (type == T_DS || type == T_NSEC)
        return true;
    if (type != T_RRSIG || len < 2)
        return false;
    // The data of an RRSIG begins with the type it signs, so a signature goes to the same side as
    // its records. Data too short to hold that type has counted as not parent side above.
    int covered = get_u16(data);
    return covered == T_DS || covered == T_NSEC;
}
