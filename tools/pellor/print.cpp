// The printers of the lookup tool: host entries, single records in the
// tool's "field = value" form, whole messages for the debug dumps, and the
// texts of result codes and types.
#include "internal.h"

#include "resolver/edns.h"
#include "resolver/print.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"

#include <arpa/inet.h>
#include <cstring>
#include <span>
#include <vector>

using namespace pellor_detail;

namespace {

constexpr int MAX_DUMPED_ADDRS = PELLOR_MAXADDRS;  // A answers printed by PrintMessage

// Addresses "%c %s", a line break before the fifth and every further
// fifth; an address whose first byte is 0 ends the list when stop_at_zero.
void print_addresses(FILE* out, const std::vector<net_addr>& addrs, bool stop_at_zero)
{
    char sep = ' ';
    int count = 0;
    char buf[NA_TEXT_MAX];
    for (const net_addr& a : addrs) {
        // The test is for IPv4 alone, since an IPv6 address such as ::1 may well begin with a zero
        // byte.
        if (stop_at_zero && na_is_v4(a) && a.bytes[0] == 0)
            break;
        // The count returns to 0 after the address that opens the new line has been counted, so
        // the first line holds four addresses and later ones five: breaks fall before the 5th,
        // 10th and 15th.
        if (++count > 4) {
            std::fputs("\n\t", out);
            count = 0;
            sep = ' ';
        }
        std::fprintf(out, "%c %s", sep, na_format(a, buf, sizeof buf));
        sep = ',';
    }
}

// Names "%c %s", wrapped when the running width passes 75.
void print_name_list(FILE* out, const std::vector<std::string>& names)
{
    char sep = ' ';
    size_t width = 10;
    for (const std::string& n : names) {
        if (n.empty())
            break;
        // Each name counts with its separator and space. Names of 20 characters bring the width to
        // 32, 54 and then 76, so the third one starts a new line.
        width += n.size() + 2;
        if (width > 75) {
            std::fputs("\n\t", out);
            sep = ' ';
            width = 10;
        }
        std::fprintf(out, "%c %s", sep, n.c_str());
        sep = ',';
    }
}

// The state shared by the printers of one record. PrintRecord builds it, reads the owner and the
// fixed fields, sets rd_start and rd_end, and then lets one printer move the cursor through the
// RDATA. The cursor spans the whole message, not just the record, because compressed names point
// back to earlier bytes. The first four members are set in this order by PrintRecord's
// initializer.
struct record_printer {
    const uint8_t* msg;
    const uint8_t* eom;
    FILE* out;
    msg_cursor c;
    // The record being printed: its fixed fields and where its RDATA lies.
    rr_head rr{};
    size_t rd_start = 0;
    size_t rd_end = 0;
    bool dbg = false;

    // Expands the name at the cursor; "(name truncated?)" and false on
    // failure.
    bool name(char* buf, const char* failure = "(name truncated?)\n")
    {
        char raw[DNS_NAME_TEXT_MAX];
        if (c.name(raw, sizeof raw) < 0) {
            std::fputs(failure, out);
            return false;
        }
        // buf must have room for DNS_NAME_TEXT_MAX * 4 bytes: that size is assumed here and cannot
        // be checked against the caller's array.
        present_name(raw, buf, size_t(DNS_NAME_TEXT_MAX) * 4);
        return true;
    }
    bool print_name(const char* failure = "(name truncated?)\n")
    {
        char buf[DNS_NAME_TEXT_MAX * 4];
        if (!name(buf, failure))
            return false;
        std::fputs(buf, out);
        return true;
    }
    // One character string (length byte and bytes), never past limit.
    std::span<const uint8_t> string(size_t limit)
    {
        // The length byte is read before the room is measured, so avail counts what follows it. A
        // length of 10 with 4 bytes left before limit gives those 4 bytes. The length byte itself
        // is not held to limit, which is why printers of optional strings compare the position
        // with rd_end first.
        const size_t n = c.u8();
        const size_t avail = limit > c.pos() ? limit - c.pos() : 0;
        return c.bytes(n < avail ? n : avail);
    }
    std::span<const uint8_t> string() { return string(rd_end); }
    // Steps over the rest of the RDATA unread.
    void skip_data() { c.seek(rd_end); }
    // A blank line before a record of several lines, unless the debug
    // lines before it made one.
    void break_line()
    {
        if (!dbg)
            std::fputc('\n', out);
    }
};

// Each printer below prints the RDATA of its types at the cursor; false
// when it cannot be read (the record is then not printed on).

// The OPT pseudo-record: its class is the payload size, its TTL the
// extended RCODE, the version and the flags; then its options.
bool print_opt(record_printer& rp)
{
    msg_cursor& c = rp.c;
    // The top byte is the extended RCODE, the next the version, the low 16 bits the flags. A TTL
    // of 0x01000001 therefore prints rcode 1, version 0 and "(others set)".
    const uint32_t ttl = rp.rr.ttl;
    std::fprintf(rp.out,
                 "\n\tOPT pseudo-record: EDNS version = %u, udp payload = %d, extended rcode = %u,"
                 " flags =%s%s\n",
                 unsigned((ttl >> 16) & 0xFF), int(rp.rr.cls), unsigned(ttl >> 24), (ttl & EDNS_FLAG_DO) ? " do" : "",
                 (ttl & 0x7FFF) != 0 ? " (others set)" : "");
    // An option is read when its code and length both fit. A shorter remainder ends the loop and
    // makes the final comparison with rd_end fail.
    while (c.pos() + EDNS_OPTION_HEADER <= rp.rd_end) {
        const unsigned code = c.u16();
        const unsigned len = c.u16();
        // The length is held against the end of the RDATA, not of the message, so an option cannot
        // run on into the next record.
        if (c.err() || c.pos() + len > rp.rd_end)
            return false;
        std::fprintf(rp.out, "\t%s%u = ", code == EDNS_OPT_COOKIE ? "COOKIE, option " : "option ", code);
        for (uint8_t b : c.bytes(len))
            std::fprintf(rp.out, "%02x", b);
        std::fputc('\n', rp.out);
    }
    return c.pos() == rp.rd_end;
}

// A (and the old form with protocol and port).
bool print_a(record_printer& rp)
{
    msg_cursor& c = rp.c;
    const int cls = rp.rr.cls;
    const int dlen = rp.rr.rdlen;
    char buf[INET6_ADDRSTRLEN + 16];
    // In other classes the layout of the address is not known here, so the class and length stand
    // in for it; skipping the data keeps PrintRecord's size check satisfied.
    if (cls != C_IN && cls != C_HS) {
        std::fprintf(rp.out, "\taddress, class = %d, len = %d\n", cls, dlen);
        rp.skip_data();
    } else if (dlen == 4) {
        // A length other than 4 or 7 matches no branch and leaves the cursor at the start of the
        // RDATA. PrintRecord then reports the mismatch, for a length of 5 as "(0 != 5)".
        std::fprintf(rp.out, "\tinternet address = %s\n", addr_to_text(AF_INET, c.bytes(4).data(), buf, sizeof buf));
    } else if (dlen == 7) {
        std::fprintf(rp.out, "\tinternet address = %s", addr_to_text(AF_INET, c.bytes(4).data(), buf, sizeof buf));
        const unsigned proto = c.u8();
        const unsigned port = c.u16();
        std::fprintf(rp.out, ", protocol = %u", proto);
        std::fprintf(rp.out, ", port = %u\n", port);
    }
    return true;
}

// The types whose data is one name.
bool print_one_name(record_printer& rp)
{
    const int type = rp.rr.type;
    // T_PTR has no test of its own and takes the last label.
    const char* label = type == T_NS      ? "\tnameserver = "
                        : type == T_CNAME ? "\tcanonical name = "
                        : type == T_MB    ? "\tmail box = "
                        : type == T_MG    ? "\tmail group member = "
                        : type == T_MR    ? "\tmailbox rename = "
                                          : "\tname = ";
    std::fputs(label, rp.out);
    char name[DNS_NAME_TEXT_MAX * 4];
    if (!rp.name(name))
        return false;
    std::fprintf(rp.out, "%s\n", name);
    // The hook gets the name as it was printed, without the final dot, and after the name has been
    // read successfully. The buffer is local, so the pointer is good only during the call.
    if (type == T_NS && server_history_hook != nullptr)
        server_history_hook(name);
    return true;
}

bool print_soa(record_printer& rp)
{
    msg_cursor& c = rp.c;
    FILE* out = rp.out;
    rp.break_line();
    std::fputs("\torigin = ", out);
    if (!rp.print_name())
        return false;
    std::fputs("\n\tmail addr = ", out);
    if (!rp.print_name())
        return false;
    // Declarators are initialized from left to right, so the five reads follow the order of the
    // fields in the record. As arguments of one function call their order would not be fixed. One
    // err() test then covers all five.
    const uint32_t serial = c.u32(), refresh = c.u32(), retry = c.u32(), expire = c.u32(), minimum = c.u32();
    if (c.err())
        return false;
    std::fprintf(out, "\n\tserial = %lu", (unsigned long)serial);
    std::fprintf(out, "\n\trefresh = %lu (%s)", (unsigned long)refresh, duration_text(refresh));
    std::fprintf(out, "\n\tretry   = %lu (%s)", (unsigned long)retry, duration_text(retry));
    std::fprintf(out, "\n\texpire  = %lu (%s)", (unsigned long)expire, duration_text(expire));
    std::fprintf(out, "\n\tminimum ttl = %lu (%s)\n", (unsigned long)minimum, duration_text(minimum));
    return true;
}

// WKS: the address, the protocol and the services of the bitmap.
bool print_wks(record_printer& rp)
{
    msg_cursor& c = rp.c;
    FILE* out = rp.out;
    const size_t dlen = rp.rr.rdlen;
    // Below five bytes there is no address and protocol, and dlen - 5 would wrap round to a huge
    // size. The cursor has not moved, so PrintRecord reports the wrong length.
    if (dlen < 5)
        return true;
    rp.break_line();
    const auto addr = c.bytes(4);
    const int proto = c.u8();
    const auto bitmap = c.bytes(dlen - 5);
    if (c.err())
        return false;
    char buf[INET6_ADDRSTRLEN + 16];
    char pname[64] = "";
    addr_to_text(AF_INET, addr.data(), buf, sizeof buf);
    // pname stays empty when the protocols file has no entry for the number; the number is printed
    // instead.
    if (protocol_by_number(proto, pname, sizeof pname))
        std::fprintf(out, "\tinet address = %s, protocol = %s\n\t", buf, pname);
    else
        std::fprintf(out, "\tinet address = %s, protocol = %d\n\t", buf, proto);
    for (size_t i = 0; i < bitmap.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            // The highest bit of a byte is its lowest port. Bit 0x40 of byte 3 is bit = 1, which
            // gives port 3 * 8 + 1 = 25.
            if ((bitmap[i] & (0x80 >> bit)) == 0)
                continue;
            const int port = int(i * 8) + bit;
            char sname[64];
            // The services file is opened and searched anew for each bit that is set, so a full
            // bitmap means many passes over it.
            if (service_by_port(port, pname[0] != '\0' ? pname : "", sname, sizeof sname))
                std::fprintf(out, "  %s", sname);
            else
                std::fprintf(out, " #%d", port);
        }
    }
    std::fputc('\n', out);
    return true;
}

bool print_hinfo(record_printer& rp)
{
    FILE* out = rp.out;
    const auto cpu = rp.string();
    // An empty CPU string prints nothing. A CPU text gets no line break after it, so the OS
    // follows on the same line.
    if (!cpu.empty()) {
        std::fputs("\tCPU = ", out);
        print_escaped(out, cpu, true);
    }
    std::span<const uint8_t> os;
    // Without this test a record that ends after the CPU would have the first byte of the next
    // record taken as a length. A missing OS and one of zero length both lead to the warning.
    if (rp.c.pos() < rp.rd_end)
        os = rp.string();
    if (!os.empty()) {
        std::fputs("\tOS = ", out);
        print_escaped(out, os, true);
        std::fputc('\n', out);
    } else
        std::fputs("\n*** Warning *** OS-type missing\n", out);
    return true;
}

// MINFO and RP: two names.
bool print_two_names(record_printer& rp)
{
    FILE* out = rp.out;
    // The two types share one layout and differ in labels alone, so the type is tested once here.
    const bool minfo = rp.rr.type == T_MINFO;
    rp.break_line();
    std::fputs(minfo ? "\trequests = " : "\tmailbox = ", out);
    if (!rp.print_name())
        return false;
    std::fputs(minfo ? "\n\terrors = " : "\n\ttext = ", out);
    if (!rp.print_name())
        return false;
    std::fputc('\n', out);
    return true;
}

// MX, AFSDB and RT: a number and a host.
bool print_mx(record_printer& rp)
{
    FILE* out = rp.out;
    const int type = rp.rr.type;
    // The number is read and checked before anything is printed, so a truncated record leaves no
    // label with a false value behind it.
    const unsigned pref = rp.c.u16();
    if (rp.c.err())
        return false;
    if (type == T_AFSDB)
        std::fprintf(out, "\tsubtype = %d", int(pref));
    else
        std::fprintf(out, "\tpreference = %u", pref);
    std::fputs(type == T_MX ? ", mail exchanger = " : type == T_AFSDB ? ", DCE/AFS server = "
                                                                      : ", router = ",
               out);
    if (!rp.print_name())
        return false;
    std::fputc('\n', out);
    return true;
}

bool print_txt(record_printer& rp)
{
    FILE* out = rp.out;
    std::fputs("\ttext = ", out);
    // RDATA holds one or more strings back to back, and the loop runs until their bytes are used
    // up. The err() test ends it after a failed read even if the position is still short of
    // rd_end.
    while (rp.c.pos() < rp.rd_end && !rp.c.err()) {
        std::fputc('"', out);
        // Quotes and backslashes are escaped here, since several quoted strings may stand side by
        // side: the three bytes a"b print as "a\"b", and the inner quote cannot be taken for the
        // end of the string.
        print_escaped(out, rp.string(), false);
        std::fputc('"', out);
        if (rp.c.pos() < rp.rd_end)
            std::fputc(' ', out);
    }
    std::fputc('\n', out);
    return true;
}

bool print_x25(record_printer& rp)
{
    // One string is expected. Bytes after it stay unread and are reported by PrintRecord as a
    // wrong record size.
    std::fputs("\tX25 = \"", rp.out);
    print_escaped(rp.out, rp.string(), true);
    std::fputs("\"\n", rp.out);
    return true;
}

// ISDN: the address and the optional subaddress.
bool print_isdn(record_printer& rp)
{
    FILE* out = rp.out;
    std::fputs("\tISDN = \"", out);
    const auto addr = rp.string();
    print_escaped(out, addr, true);
    std::span<const uint8_t> sub;
    // The subaddress is there only if bytes remain; reading it regardless would take a length byte
    // from beyond the record.
    if (rp.c.pos() < rp.rd_end)
        sub = rp.string();
    if (!sub.empty()) {
        std::fputc('-', out);
        print_escaped(out, sub, true);
    }
    std::fputs("\"\n", out);
    return true;
}

bool print_nsap(record_printer& rp)
{
    // The address has no length byte of its own: the whole RDATA is the address.
    const auto b = rp.c.bytes(rp.rr.rdlen);
    if (rp.c.err())
        return false;
    std::fprintf(rp.out, "\tnsap = %s\n", nsap_to_text(int(b.size()), b.data(), nullptr));
    return true;
}

// PX: a preference and two mail domains.
bool print_px(record_printer& rp)
{
    FILE* out = rp.out;
    // As in print_mx, the number is checked before its label is printed. The two names follow it
    // directly, and each may fail on its own.
    const unsigned pref = rp.c.u16();
    if (rp.c.err())
        return false;
    std::fprintf(out, "\tpreference = %u", pref);
    std::fputs(", RFC 822 = ", out);
    if (!rp.print_name())
        return false;
    std::fputs("\nX.400 = ", out);
    if (!rp.print_name())
        return false;
    std::fputc('\n', out);
    return true;
}

bool print_aaaa(record_printer& rp)
{
    char buf[INET6_ADDRSTRLEN + 16];
    // With a length other than 16 nothing is printed and the cursor stays put, so for a length of
    // 4 PrintRecord reports "(0 != 4)".
    if (rp.rr.rdlen == 16)
        std::fprintf(rp.out, "\tIPv6 address = %s\n", addr_to_text(AF_INET6, rp.c.bytes(16).data(), buf, sizeof buf));
    return true;
}

bool print_srv(record_printer& rp)
{
    FILE* out = rp.out;
    msg_cursor& c = rp.c;
    // The three numbers are read in the order of the record, as in print_soa, and one test covers
    // them.
    const unsigned prio = c.u16(), weight = c.u16(), port = c.u16();
    if (c.err())
        return false;
    std::fprintf(out, "\tpriority = %u", prio);
    std::fprintf(out, ", weight = %u", weight);
    std::fprintf(out, ", port= %u\n", port);
    std::fputs("\thost = ", out);
    if (!rp.print_name())
        return false;
    std::fputc('\n', out);
    return true;
}

bool print_naptr(record_printer& rp)
{
    FILE* out = rp.out;
    msg_cursor& c = rp.c;
    const unsigned order = c.u16(), pref = c.u16();
    if (c.err())
        return false;
    std::fprintf(out, "\torder = %u", order);
    std::fprintf(out, ", preference = %u\n", pref);
    // The labels stand in the order in which the strings lie in the record; each turn of the loop
    // reads one string, and a failed read returns before its label is printed.
    static const char* const labels[3] = {"\tflags = \"", "\tservices = \"", "\trule = \""};
    for (const char* label : labels) {
        const auto s = rp.string();
        if (c.err())
            return false;
        std::fputs(label, out);
        print_escaped(out, s, true);
        std::fputs("\"\n", out);
    }
    std::fputs("\treplacement = ", out);
    if (!rp.print_name("(replacement truncated?)\n"))
        return false;
    std::fputc('\n', out);
    return true;
}

// UINFO: text up to its first zero byte.
bool print_uinfo(record_printer& rp)
{
    // All of the RDATA is consumed although the text may stop sooner, so the size check in
    // PrintRecord still holds. For the bytes a, b, 0, c the output is "ab" and four bytes count as
    // used.
    const auto b = rp.c.bytes(rp.rr.rdlen);
    size_t n = 0;
    while (n < b.size() && b[n] != 0)
        ++n;
    std::fputs("\tuser info = ", rp.out);
    print_escaped(rp.out, b.first(n), true);
    std::fputc('\n', rp.out);
    return true;
}

bool print_uid(record_printer& rp)
{
    const char letter = rp.rr.type == T_UID ? 'u' : 'g';
    // Only a four-byte number can be shown. For another length the length itself is printed and
    // the data is skipped, which lets the listing go on.
    if (rp.rr.rdlen == 4) {
        std::fprintf(rp.out, "\t%cid = %u\n", letter, unsigned(rp.c.u32()));
    } else {
        std::fprintf(rp.out, "\t%cid of length %d?\n", letter, int(rp.rr.rdlen));
        rp.skip_data();
    }
    return true;
}

// Every type the tool has no label of its own for.
bool print_other(record_printer& rp, const uint8_t* cp)
{
    const int type = rp.rr.type;
    const size_t dlen = rp.rr.rdlen;
    // Null when the table does not know the type; such a type takes the path through rdata_text
    // below.
    const rr_type* rt = rr_type_find(type);
    if (rt != nullptr && (rt->flags & RRT_OWN_TEXT) != 0) {
        // A type with presentation rules of its own: the master-file line
        // of the record.
        std::fprintf(rp.out, "\trecord type %d, interpreted as:\n", type);
        // rr_print starts at the owner name, hence cp and not the cursor. It does not move this
        // cursor, so the RDATA must be skipped afterwards.
        if (rr_print(cp, rp.msg, rp.eom, rp.out) == nullptr)
            return false;
        rp.skip_data();
        return true;
    }
    // Every other type in its standard presentation form, from its fields
    // in the table of record types (the generic form for a type the table
    // does not know).
    std::vector<char> text(dlen * 4 + 64);
    // The buffer allows four characters for each data byte, as in \255, and 64 more. Its size is
    // passed along, and a negative result gives the record up before the label is printed.
    if (rdata_text(type, rp.msg, size_t(rp.eom - rp.msg), rp.rd_start, dlen, text.data(), text.size()) < 0)
        return false;
    std::fprintf(rp.out, "\t%s = %s\n", type_name(type), text.data());
    rp.skip_data();
    return true;
}

// The RDATA of the record whose owner starts at cp, by its type.
bool print_data(record_printer& rp, const uint8_t* cp)
{
    // A printer that returns true should have moved the cursor exactly to rd_end, for PrintRecord
    // compares the two. A new type printed here must read or skip all its data. cp is needed by
    // print_other alone.
    switch (rp.rr.type) {
    case T_A: return print_a(rp);
    case T_NS:
    case T_CNAME:
    case T_MB:
    case T_MG:
    case T_MR:
    case T_PTR: return print_one_name(rp);
    case T_SOA: return print_soa(rp);
    case T_NULL:
        // The content is arbitrary bytes, so only its length is shown.
        std::fprintf(rp.out, "\tNULL (dlen %d)\n", int(rp.rr.rdlen));
        rp.skip_data();
        return true;
    case T_WKS: return print_wks(rp);
    case T_HINFO: return print_hinfo(rp);
    case T_MINFO:
    case T_RP: return print_two_names(rp);
    case T_MX:
    case T_AFSDB:
    case T_RT: return print_mx(rp);
    case T_TXT: return print_txt(rp);
    case T_X25: return print_x25(rp);
    case T_ISDN: return print_isdn(rp);
    case T_NSAP: return print_nsap(rp);
    case T_PX: return print_px(rp);
    case T_AAAA: return print_aaaa(rp);
    case T_SRV: return print_srv(rp);
    case T_NAPTR: return print_naptr(rp);
    case T_UINFO: return print_uinfo(rp);
    case T_UID:
    case T_GID: return print_uid(rp);
    default: return print_other(rp, cp);
    }
}

}  // namespace

namespace pellor_detail {

// Control bytes of an answer never reach the terminal raw.
void print_escaped(FILE* out, std::span<const uint8_t> s, bool quotes_plain)
{
    for (uint8_t c : s) {
        // Bytes outside the printable ASCII range become a backslash and three decimal digits:
        // 0x1B prints as \027 and 0xE9 as \233. With quotes_plain a quote or backslash in the data
        // is printed as it is, so the output cannot always be read back unambiguously.
        if (c < 0x20 || c > 0x7E)
            std::fprintf(out, "\\%03u", unsigned(c));
        else if (!quotes_plain && (c == '"' || c == '\\'))
            std::fprintf(out, "\\%c", c);
        else
            std::fputc(c, out);
    }
}

// A name of an answer as the tool shows it: presentation form without the
// final dot ("" for the root stays "").
void present_name(const char* name, char* buf, size_t bufsiz)
{
    // The empty name is handled first and never reaches name_presentation. When the conversion
    // fails, buf gets a fixed text, so callers find a terminated string there in each case.
    if (name[0] == '\0' || name_presentation(name, buf, bufsiz) < 0) {
        std::snprintf(buf, bufsiz, "%s", name[0] == '\0' ? "" : "(name too long)");
        return;
    }
    size_t n = std::strlen(buf);
    // The length test keeps a text that is just "." whole.
    if (n > 1 && buf[n - 1] == '.')
        buf[n - 1] = '\0';
}

}  // namespace pellor_detail

// Takes both response codes and the tool's own negative codes. Response codes above R_REFUSED have
// no case here and fall to the default text. The strings are constants and must not be freed.
const char* ErrorText(int code)
{
    switch (code) {
    case LOOKUP_OK: return "Success";
    case R_FORMERR: return "Format error";
    case R_SERVFAIL: return "Server failed";
    case R_NXDOMAIN: return "Non-existent host/domain";
    case R_NOTIMP: return "Not implemented";
    case R_REFUSED: return "Query refused";
    case LOOKUP_TIMED_OUT: return "Timed out";
    case LOOKUP_NO_INFO: return "No information";
    case LOOKUP_ERROR: return "Unspecified error";
    case LOOKUP_NONAUTH: return "Non-authoritative answer";
    case LOOKUP_NO_RESPONSE: return "No response from server";
    default: return "BAD ERROR VALUE";
    }
}

const char* TypeDescription(int type)
{
    // The table ends at a null mnemonic. An entry without a description gives its mnemonic, and a
    // type not in the table is left to type_name.
    for (const sym_entry* e = type_syms; e->mnemonic != nullptr; ++e)
        if (e->code == type)
            return e->description != nullptr ? e->description : e->mnemonic;
    return type_name(type);
}

void PrintHostEntry(FILE* out, const char* title, const HostEntry* entry)
{
    if (out == nullptr)
        out = stdout;
    // The title is padded to seven columns but not cut, so "Default Server:" is printed in full.
    std::fprintf(out, "%-7s  %s", title, entry->name.c_str());
    if (!entry->addresses.empty()) {
        std::fputs(entry->addresses.size() >= 2 ? "\nAddresses:" : "\nAddress:", out);
        print_addresses(out, entry->addresses, false);
    }
    if (!entry->aliases.empty()) {
        std::fputs("\nAliases:", out);
        print_name_list(out, entry->aliases);
    }
    if (!entry->servers.empty()) {
        std::fputs("\nServed by:\n", out);
        for (const ServerEntry& s : entry->servers) {
            std::fprintf(out, "- %s\n\t", s.name.c_str());
            // Unlike the host's own addresses above, a server's list stops at an IPv4 address
            // whose first byte is 0.
            print_addresses(out, s.addresses, true);
            std::fputs("\n\t", out);
            print_name_list(out, s.domains);
            std::fputc('\n', out);
        }
    }
    std::fputs("\n\n", out);
}

// how_many counts the question section too: 1 gives the first answer, 2 the first authority
// record, 3 the first additional record. Values above 4 act like 4.
const uint8_t* SkipSections(const uint8_t* msg, int how_many, const uint8_t* eom)
{
    dns_header h;
    if (msg == nullptr || eom <= msg || !header_get({msg, size_t(eom - msg)}, &h))
        return nullptr;
    msg_cursor c({msg, size_t(eom - msg)}, DNS_HEADER_SIZE);
    for (int i = 0; i < h.qdcount && !c.err(); ++i) {
        c.skip_name();
        // The type and class after the name have a fixed size, so they are stepped over unread.
        c.skip(DNS_QUESTION_FIXED);
    }
    const int counts[3] = {h.ancount, h.nscount, h.arcount};
    for (int s = 0; s < how_many - 1 && s < 3 && !c.err(); ++s) {
        for (int i = 0; i < counts[s] && !c.err(); ++i) {
            c.skip_name();
            // This stops two bytes short of the end of the fixed fields, at the data length, which
            // the next line reads and uses as the distance to the following record.
            c.skip(DNS_RR_FIXED - 2);
            c.skip(c.u16());
        }
    }
    return c.err() ? nullptr : msg + c.pos();
}

// Reads the owner and fixed fields, has print_data print the RDATA, and checks that exactly the
// stated length was used. Text already written stays in the output when null is returned. On
// success the result may equal eom; passing that back in yields null, which stops a caller whose
// record count is too high.
const uint8_t* PrintRecord(const uint8_t* cp, const uint8_t* msg, const uint8_t* eom, FILE* out)
{
    if (cp == nullptr || msg == nullptr || eom <= msg || cp < msg || cp >= eom)
        return nullptr;
    record_printer rp{msg, eom, out, msg_cursor({msg, size_t(eom - msg)}, size_t(cp - msg))};
    msg_cursor& c = rp.c;
    rp.dbg = debugging() || debugging2();

    char owner[DNS_NAME_TEXT_MAX * 4];
    if (!rp.name(owner))
        return nullptr;
    // The root has an empty name, which would leave nothing at the start of the line.
    std::fputs(owner[0] != '\0' ? owner : "(root)", out);
    if (!c.rr_fixed(&rp.rr))
        return nullptr;
    const int type = rp.rr.type;
    const uint32_t ttl = rp.rr.ttl;
    const size_t dlen = rp.rr.rdlen;
    rp.rd_start = c.pos();
    rp.rd_end = rp.rd_start + dlen;
    // This must come before the printers run: they treat rd_end as a position inside the message.
    if (rp.rd_end > c.message().size())
        return nullptr;  // the data runs past the end of the message

    // OPT reuses the class and TTL fields for other things, so it leaves before the debug lines
    // that would show them as class and TTL. print_opt compares the end of the data itself, so the
    // size check below is not needed for it.
    if (type == T_OPT)
        return print_opt(rp) ? msg + c.pos() : nullptr;

    if (rp.dbg) {
        if (debugging2())
            std::fprintf(out, "\n\ttype = %s, class = %s, dlen = %d", type_name(type), class_name(rp.rr.cls), int(dlen));
        // An SOA record fills several lines, so its TTL goes ahead of them; other types get theirs
        // after the data.
        if (type == T_SOA)
            std::fprintf(out, "\n\tttl = %lu (%s)", (unsigned long)ttl, duration_text(ttl));
        std::fputc('\n', out);
    }
    // The cursor is asked as well, because some printers return true without testing their last
    // reads.
    if (!print_data(rp, cp) || c.err())
        return nullptr;
    if (rp.dbg && type != T_SOA)
        std::fprintf(out, "\tttl = %lu (%s)\n", (unsigned long)ttl, duration_text(ttl));
    // Catches data that is longer or shorter than its stated length. An MX record with a 2-byte
    // preference and a 3-byte name in 7 bytes of RDATA gives "(5 != 7)".
    const size_t used = c.pos() - rp.rd_start;
    if (used != dlen) {
        std::fprintf(out, "\n*** Error: record size incorrect (%d != %d)\n\n", int(used), int(dlen));
        return nullptr;
    }
    return msg + c.pos();
}

// Prints the header if asked for, then the questions, then the three record sections in message
// order. It stops at the first part that cannot be decoded, since the start of the next one is
// then unknown; the closing dashes appear only after a complete dump.
void PrintMessage(const uint8_t* msg, const uint8_t* eom, bool header, FILE* out)
{
    dns_header h;
    if (msg == nullptr || eom <= msg || !header_get({msg, size_t(eom - msg)}, &h))
        return;
    if (header || debugging2()) {
        std::fputs("    HEADER:\n", out);
        // The mask keeps the index between 0 and 15; the same is done for the response code below.
        std::fprintf(out, "\topcode = %s", opcode_names[h.opcode & 0x0F]);
        std::fprintf(out, ", id = %d", int(h.id));
        std::fprintf(out, ", rcode = %s\n", rcode_names[h.rcode & 0x0F]);
        std::fputs("\theader flags: ", out);
        std::fputs(h.qr ? " response" : " query", out);
        const struct {
            uint8_t set;
            const char* text;
        } flags[] = {{h.aa, ", auth. answer"}, {h.tc, ", truncation"}, {h.rd, ", want recursion"}, {h.ra, ", recursion avail."}, {h.z, ", UNUSED-QUERY_BIT"}, {h.ad, ", authentic data"}, {h.cd, ", checking disabled"}};
        for (const auto& f : flags)
            if (f.set)
                std::fputs(f.text, out);
        std::fprintf(out, "\n\tquestions = %d", int(h.qdcount));
        std::fprintf(out, ",  answers = %d", int(h.ancount));
        std::fprintf(out, ",  authority records = %d", int(h.nscount));
        std::fprintf(out, ",  additional = %d\n\n", int(h.arcount));
    }
    msg_cursor c({msg, size_t(eom - msg)}, DNS_HEADER_SIZE);
    // Holds the type of the last question and decides below whether the number of answers is
    // limited. It stays 0 when there is no question.
    int last_qtype = 0;
    if (h.qdcount != 0) {
        std::fputs("    QUESTIONS:\n", out);
        for (int i = 0; i < h.qdcount; ++i) {
            char name[DNS_NAME_TEXT_MAX];
            if (c.name(name, sizeof name) < 0)
                return;
            const int type = c.u16();
            const int cls = c.u16();
            if (c.err())
                return;
            last_qtype = type;
            std::fprintf(out, "\t%s", name);
            std::fprintf(out, ", type = %s", type_name(type));
            std::fprintf(out, ", class = %s\n", class_name(cls));
        }
    }
    // cp is carried through all three sections, each record's end being the start of the next, so
    // it must be right when a section begins.
    const uint8_t* cp = msg + c.pos();
    const struct {
        int count;
        const char* heading;
    } sections[] = {{h.ancount, "    ANSWERS:\n"},
                    {h.nscount, "    AUTHORITY RECORDS:\n"},
                    {h.arcount, "    ADDITIONAL RECORDS:\n"}};
    for (size_t s = 0; s < 3; ++s) {
        // A copy, so that the limit below can lower it while the header's count stays available
        // for comparison.
        int count = sections[s].count;
        if (count == 0)
            continue;
        std::fputs(sections[s].heading, out);
        // Applies to the answers of an address query alone. Of 40 answers 35 are printed, and the
        // test after the loop sees 35 < 40.
        if (s == 0 && last_qtype == T_A && count > MAX_DUMPED_ADDRS) {
            std::fprintf(out, "Limiting response to MAX Addrs = %d \n", MAX_DUMPED_ADDRS);
            count = MAX_DUMPED_ADDRS;
        }
        for (int i = 0; i < count; ++i) {
            std::fputs("    ->  ", out);
            cp = PrintRecord(cp, msg, eom, out);
            if (cp == nullptr)
                return;
        }
        // Only the limit above can make this true, so s is 0 here and SkipSections is called with
        // 2: it walks from the header past the questions and all the answers, printed or not, to
        // the first authority record.
        if (count < sections[s].count) {
            // The records left out still lie between this section and the next.
            cp = SkipSections(msg, int(s) + 2, eom);
            if (cp == nullptr)
                return;
        }
    }
    std::fputs("\n------------\n", out);
}
