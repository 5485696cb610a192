// The registry file: reading, writing under a lock with an atomic rename,
// and the key and value operations on top.
#include "compat/registry.h"
#include "compat/own_file.h"
#include "compat/paths.h"
#include "compat/syslog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* REGISTRY_FILE_NAME = "REGISTRY.REG";
constexpr const char* HEADER = "REGEDIT4";
constexpr const char* ROOT_NAME = "HKEY_LOCAL_MACHINE";
// 16 MiB, that is 16777216 bytes. load applies it while reading, so an oversized file is refused
// before it is all in memory.
constexpr size_t FILE_SIZE_MAX = 16u << 20;

enum value_type {
    VT_STRING,
    VT_DWORD,
    VT_OTHER
};

struct reg_value {
    std::string v_name;  // "" is the default value, written as @
    value_type v_type = VT_STRING;
    std::string v_text;  // VT_STRING: the text; VT_OTHER: the data as written, lines joined by "\n"
    uint32_t v_dword = 0;
};

struct reg_section {
    std::string s_path;  // below HKEY_LOCAL_MACHINE, "" for the root itself
    std::vector<reg_value> s_values;
};

struct reg_data {
    std::vector<reg_section> r_sections;  // in file order, one per key path
};

thread_local char last_error[PATH_TEXT_MAX + 200];
char file_override[PATH_TEXT_MAX];  // set by reg_set_file, "" for the default
bool text_mode = false;             // set by reg_set_text: the registry is text_registry
std::string text_registry;          // its contents
int text_result = REG_OK;           // of parsing them (done once)
std::string text_error;             // the error text of a failed parse
reg_data text_parsed;               // what they hold when they parse

// Declared apart from the definition to carry the format attribute, which lets the compiler check
// the arguments against fmt.
void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(last_error, sizeof last_error, fmt, ap);
    va_end(ap);
}

int fail(int code)
{
    switch (code) {
    case REG_E_NOT_FOUND:
    case REG_E_NO_MORE:
        errno = ENOENT;
        break;
    case REG_E_TYPE:
    case REG_E_INVALID:
        errno = EINVAL;
        break;
    case REG_E_MORE_DATA:
        errno = ERANGE;
        break;
    case REG_E_FORMAT:
        errno = EBADMSG;
        break;
    default:
        break;  // REG_E_IO keeps the system call's errno
    }
    return code;
}

// Folds ASCII letters only and ignores the locale, so names compare alike in every environment;
// other bytes must match exactly.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The rule for both key and value names: case is ignored in comparing but kept as stored.
bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// True when path lies strictly below key (key "" is the root).
bool is_below(std::string_view path, std::string_view key)
{
    if (key.empty())
        return !path.empty();
    // The "\" test keeps siblings apart: "SOFTWARE\A" is below "SOFTWARE" because path[8] is "\",
    // while "SOFTWARE2" is not. The size test comes first, so the index stays in range.
    return path.size() > key.size() && path[key.size()] == '\\' && same_name(path.substr(0, key.size()), key);
}

// Normalises a key path: no leading or trailing "\", no empty component,
// no line break.  False when the path cannot be a key.
bool normalise_path(std::string_view in, std::string& out)
{
    while (!in.empty() && in.front() == '\\')
        in.remove_prefix(1);
    while (!in.empty() && in.back() == '\\')
        in.remove_suffix(1);
    // ">=" leaves room for the NUL in a buffer of REG_KEY_PATH_MAX bytes. The length is taken
    // after the outer "\" characters are stripped.
    if (in.size() >= REG_KEY_PATH_MAX)
        return false;
    for (size_t i = 0; i < in.size(); i++) {
        char c = in[i];
        if (c == '\n' || c == '\r' || c == '\0')
            return false;
        if (c == '\\' && i + 1 < in.size() && in[i + 1] == '\\')
            return false;
    }
    // out is written only on success. An empty result is valid and means the root.
    out.assign(in);
    return true;
}

// A null parent, or one with an empty path, means the root; an empty path means the parent itself.
// Under a named parent a leading "\" in path is refused, since "SOFTWARE" and "\X" join to a
// doubled "\"; under the root it is just stripped.
bool join_path(const reg_key* parent, const char* path, std::string& out)
{
    if (path == nullptr)
        return false;
    std::string whole;
    if (parent != nullptr && parent->rk_path[0] != '\0') {
        whole = parent->rk_path;
        if (path[0] != '\0')
            whole += '\\';
    }
    whole += path;
    return normalise_path(whole, out);
}

// Finds only a section written for exactly this key. The pointer goes into r_sections, so adding a
// section can invalidate it.
reg_section* find_section(reg_data& d, std::string_view path)
{
    for (reg_section& s : d.r_sections)
        if (same_name(s.s_path, path))
            return &s;
    return nullptr;
}

// The root always exists, and so does each ancestor of a written section: with only "A\B\C" in the
// file, "A" and "A\B" exist too.
bool key_exists(const reg_data& d, std::string_view path)
{
    if (path.empty())
        return true;
    for (const reg_section& s : d.r_sections)
        if (same_name(s.s_path, path) || is_below(s.s_path, path))
            return true;
    return false;
}

// A null section is allowed and has no values, which suits a key that exists only through its
// descendants.
reg_value* find_value(reg_section* s, std::string_view name)
{
    if (s == nullptr)
        return nullptr;
    for (reg_value& v : s->s_values)
        if (same_name(v.v_name, name))
            return &v;
    return nullptr;
}

// ---- parsing ----

struct parser {
    std::string_view p_text;
    size_t p_pos = 0;
    int p_line = 0;      // number of the line last taken
    const char* p_file;  // for messages
};

// Takes the next line without its end (LF, or CR LF); false at the end.
bool next_line(parser& p, std::string_view& line)
{
    if (p.p_pos >= p.p_text.size())
        return false;
    size_t end = p.p_text.find('\n', p.p_pos);
    if (end == std::string_view::npos)
        end = p.p_text.size();
    line = p.p_text.substr(p.p_pos, end - p.p_pos);
    // For a last line without LF this ends one past the text size, which the ">=" test at the top
    // accepts as the end.
    p.p_pos = end + 1;
    p.p_line++;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim_right(std::string_view s)
{
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    return trim_right(s);
}

// Reports the line last taken, so for continued hex data that is the continuation line reached,
// not the line with the name.
int bad_line(const parser& p, const char* why)
{
    set_error("%s line %d: %s", p.p_file, p.p_line, why);
    return fail(REG_E_FORMAT);
}

// Reads a quoted text at s[i] == '"' with the \\ and \" escapes; i ends
// after the closing quote.  Returns a reason on failure, else null.
const char* quoted(std::string_view s, size_t& i, std::string& out)
{
    out.clear();
    i++;
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"')
            return nullptr;
        if (c == '\\') {
            if (i >= s.size())
                return "unterminated quoted text";
            char e = s[i++];
            if (e != '\\' && e != '"')
                return "unknown escape in quoted text";
            out += e;
            continue;
        }
        out += c;
    }
    return "unterminated quoted text";
}

// v is set only when the result is true.
bool hex_digit(char c, uint32_t& v)
{
    if (c >= '0' && c <= '9')
        v = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
        v = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        v = static_cast<uint32_t>(c - 'A' + 10);
    else
        return false;
    return true;
}

// Expects a trimmed line starting with a quote or "@". It may take further lines from p for
// continued hex data. A value enters sec only when it has parsed completely.
int parse_value_line(parser& p, std::string_view line, reg_section& sec)
{
    reg_value v;
    size_t i = 0;
    if (line[0] == '@') {
        i = 1;
    } else {
        const char* why = quoted(line, i, v.v_name);
        if (why != nullptr)
            return bad_line(p, why);
    }
    // No space is allowed around "=": in "a"="b" the name ends with i = 3, which must be the "=".
    if (i >= line.size() || line[i] != '=')
        return bad_line(p, "missing \"=\" after the value name");
    i++;
    std::string_view data = line.substr(i);
    if (!data.empty() && data[0] == '"') {
        size_t j = 0;
        const char* why = quoted(data, j, v.v_text);
        if (why != nullptr)
            return bad_line(p, why);
        // Only blanks may follow the text, so a comment cannot share a line with a value.
        if (!trim(data.substr(j)).empty())
            return bad_line(p, "text after the closing quote");
        v.v_type = VT_STRING;
    } else if (data.size() >= 6 && same_name(data.substr(0, 6), "dword:")) {
        std::string_view digits = trim(data.substr(6));
        // Eight digits fill the 32 bits exactly, so the shift below cannot lose any. "1f" gives 1,
        // then 1 << 4 | 15 = 31.
        if (digits.empty() || digits.size() > 8)
            return bad_line(p, "dword needs 1 to 8 hex digits");
        uint32_t n = 0;
        for (char c : digits) {
            uint32_t d;
            if (!hex_digit(c, d))
                return bad_line(p, "dword needs 1 to 8 hex digits");
            n = n << 4 | d;
        }
        v.v_type = VT_DWORD;
        v.v_dword = n;
    } else if (data.size() >= 3 && same_name(data.substr(0, 3), "hex")) {
        // Binary and other typed data: kept as written, with its
        // continuation lines.
        v.v_type = VT_OTHER;
        v.v_text.assign(data);
        std::string_view cur = trim(data);
        // A final "\" means the data goes on in the next line. Those lines are taken raw, so a
        // blank line ends the data and one starting with ";" is part of it.
        while (!cur.empty() && cur.back() == '\\') {
            std::string_view more;
            if (!next_line(p, more))
                return bad_line(p, "continued data at the end of the file");
            more = trim_right(more);
            v.v_text += '\n';
            v.v_text.append(more);
            cur = more;
        }
    } else {
        return bad_line(p, "value data is neither text, dword nor hex");
    }
    // A repeated name takes the later data and spelling but keeps the first one's place, so names
    // stay unique within a section.
    reg_value* old = find_value(&sec, v.v_name);
    if (old != nullptr)
        *old = std::move(v);
    else
        sec.s_values.push_back(std::move(v));
    return REG_OK;
}

int parse(std::string_view text, const char* file, reg_data& out)
{
    out.r_sections.clear();
    if (text.empty())
        return REG_OK;  // an empty file is an empty registry
    parser p{text, 0, 0, file};
    if (text.find('\0') != std::string_view::npos) {
        set_error("%s: NUL byte in the registry file", file);
        return fail(REG_E_FORMAT);
    }
    std::string_view line;
    next_line(p, line);
    if (line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF &&
        static_cast<unsigned char>(line[1]) == 0xBB && static_cast<unsigned char>(line[2]) == 0xBF)
        line.remove_prefix(3);
    if (trim(line) != HEADER)
        return bad_line(p, "first line is not REGEDIT4");
    size_t current = SIZE_MAX;  // index of the section being read
    while (next_line(p, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']')
                return bad_line(p, "section line without closing \"]\"");
            std::string_view name = line.substr(1, line.size() - 2);
            size_t root = std::strlen(ROOT_NAME);
            if (name.size() < root || !same_name(name.substr(0, root), ROOT_NAME) ||
                (name.size() > root && name[root] != '\\'))
                return bad_line(p, "key not under HKEY_LOCAL_MACHINE");
            std::string path;
            std::string_view rest = name.substr(root);
            if (!rest.empty())
                rest.remove_prefix(1);
            if ((rest.empty() && name.size() > root) || !normalise_path(rest, path) || path.size() != rest.size())
                return bad_line(p, "bad key name");
            current = SIZE_MAX;
            for (size_t k = 0; k < out.r_sections.size(); k++)
                if (same_name(out.r_sections[k].s_path, path))
                    current = k;
            if (current == SIZE_MAX) {
                out.r_sections.push_back(reg_section{path, {}});
                current = out.r_sections.size() - 1;
            }
            continue;
        }
        if (line[0] == '"' || line[0] == '@') {
            if (current == SIZE_MAX)
                return bad_line(p, "value outside a section");
            int rc = parse_value_line(p, line, out.r_sections[current]);
            if (rc != REG_OK)
                return rc;
            continue;
        }
        return bad_line(p, "line is neither a section, a value nor a comment");
    }
    return REG_OK;
}

// ---- file access ----

bool registry_path(char* dst, size_t dstsiz)
{
    // A name given by reg_set_file wins over the Windows directory. In both branches a cut name
    // counts as failure, so another file is never opened by mistake.
    if (file_override[0] != '\0') {
        int n = std::snprintf(dst, dstsiz, "%s", file_override);
        return n > 0 && static_cast<size_t>(n) < dstsiz;
    }
    char dir[PATH_TEXT_MAX];
    if (get_windows_dir(dir, sizeof dir) == 0)
        return false;
    int n = std::snprintf(dst, dstsiz, "%s%s", dir, REGISTRY_FILE_NAME);
    return n > 0 && static_cast<size_t>(n) < dstsiz;
}

// registry_path into path; false with the error set when it does not fit.
bool registry_file(char (&path)[PATH_TEXT_MAX])
{
    // path is a reference to a whole array, so sizeof gives its full size and not that of a
    // pointer.
    if (registry_path(path, sizeof path))
        return true;
    set_error("registry file name too long");
    // Set last, because formatting the message could change errno.
    errno = ENAMETOOLONG;
    return false;
}

// Reads and parses the file; a missing file is an empty registry.
int load(const char* path, reg_data& out)
{
    out.r_sections.clear();
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Before the first write there is no file, and that is not an error. Other failures, such
        // as missing rights, are reported so that they do not pass for an empty registry.
        if (errno == ENOENT)
            return REG_OK;
        // errno is saved because strerror and the formatting may change it, and callers of
        // REG_E_IO are to find the system call's own.
        int e = errno;
        set_error("%s: cannot open: %s", path, std::strerror(e));
        errno = e;
        return REG_E_IO;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            set_error("%s: cannot read: %s", path, std::strerror(e));
            errno = e;
            return REG_E_IO;
        }
        if (n == 0)
            break;
        // Checked before appending, so text never grows beyond the limit.
        if (text.size() + static_cast<size_t>(n) > FILE_SIZE_MAX) {
            ::close(fd);
            set_error("%s: registry file larger than %zu bytes", path, FILE_SIZE_MAX);
            return fail(REG_E_FORMAT);
        }
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return parse(text, path, out);
}

// The inverse of quoted: a\b is written as "a\\b" and reads back unchanged.
void put_quoted(std::string& out, std::string_view s)
{
    out += '"';
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

// Writes the form that parse reads: the header, then each section after a blank line, in stored
// order. Root values go under the bare root name, and an empty value name becomes "@".
std::string serialise(const reg_data& d)
{
    std::string out = HEADER;
    out += "\n";
    for (const reg_section& s : d.r_sections) {
        out += "\n[";
        out += ROOT_NAME;
        if (!s.s_path.empty()) {
            out += '\\';
            out += s.s_path;
        }
        out += "]\n";
        for (const reg_value& v : s.s_values) {
            if (v.v_name.empty())
                out += '@';
            else
                put_quoted(out, v.v_name);
            out += '=';
            if (v.v_type == VT_STRING) {
                put_quoted(out, v.v_text);
            } else if (v.v_type == VT_DWORD) {
                // "dword:" and 8 digits make 14 characters, 15 with the NUL; 31 is written as
                // dword:0000001f.
                char num[16];
                std::snprintf(num, sizeof num, "dword:%08x", v.v_dword);
                out += num;
            } else {
                // Holds the original lines joined by LF, each with its final "\" still in place,
                // so continued data is written as it was read.
                out += v.v_text;
            }
            out += '\n';
        }
    }
    out += '\n';
    return out;
}

// Call it directly after the failing system call: it takes errno first and restores it after
// building the message.
int io_error(const char* what, const char* path)
{
    int e = errno;
    set_error("%s: cannot %s: %s", path, what, std::strerror(e));
    errno = e;
    return REG_E_IO;
}

// Writes text to a temporary file beside path and renames it over path.
int replace_file(const char* path, const std::string& text)
{
    // In the same directory as path, so that the rename stays within one file system and replaces
    // the file in a single step.
    std::string tmpl = std::string(path) + ".XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return io_error("create a temporary file for", path);
    // mkostemp creates the file with mode 0600. The old file's permissions are carried over, or
    // 0644 is used for a new one, so that other users' access does not change with a rewrite.
    mode_t mode = 0644;
    struct stat st;
    if (::stat(path, &st) == 0)
        mode = st.st_mode & 07777;
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the data; done moves on by what was accepted and the loop
        // sends the rest.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The message is built before close and unlink, which could overwrite the errno it
            // reports.
            int rc = io_error("write", tmpl.c_str());
            ::close(fd);
            ::unlink(tmpl.c_str());
            return rc;
        }
        done += static_cast<size_t>(n);
    }
    // The data is forced to disk before the rename; otherwise a crash could leave the registry's
    // name on an incomplete file.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        int rc = io_error("write", tmpl.c_str());
        ::close(fd);
        ::unlink(tmpl.c_str());
        return rc;
    }
    // close can report a late write error on some file systems, so the old file is kept unless it
    // succeeds.
    if (::close(fd) != 0) {
        int rc = io_error("write", tmpl.c_str());
        ::unlink(tmpl.c_str());
        return rc;
    }
    if (::rename(tmpl.c_str(), path) != 0) {
        int rc = io_error("rename a temporary file over", path);
        ::unlink(tmpl.c_str());
        return rc;
    }
    return REG_OK;
}

// The file lock held for one read-modify-write.
class file_lock {
public:
    explicit file_lock(const char* path)
    {
        std::string lp = std::string(path) + ".lock";
        // Never through a link: a root process would make or open the
        // file the link names.
        fd_ = own_file_open(lp.c_str(), O_RDWR);
        if (fd_ < 0)
            return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                int e = errno;
                ::close(fd_);
                fd_ = -1;
                errno = e;
                return;
            }
        }
    }
    ~file_lock()
    {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The registry given as text: what reg_set_text parsed, or its failure
// (with the same error text again).
int read_text_registry(reg_data& d)
{
    if (text_result != REG_OK) {
        // last_error may belong to another thread than the one that parsed, or have been cleared
        // since, so the saved text is put back.
        std::snprintf(last_error, sizeof last_error, "%s", text_error.c_str());
        return fail(text_result);
    }
    // A copy, so a caller can alter d without touching the stored registry.
    d = text_parsed;
    return REG_OK;
}

// Applies change to the file under the lock; change returns true when it
// altered the data (only then is the file rewritten) and may set *rc.
template <typename F>
int modify(F change)
{
    reg_data d;
    if (text_mode) {
        int rc = read_text_registry(d);
        if (rc == REG_OK && change(d)) {
            // Both forms are replaced together, so later reads of text_parsed see the change.
            text_registry = serialise(d);
            text_parsed = d;
        }
        return rc;
    }
    char path[PATH_TEXT_MAX];
    if (!registry_file(path))
        return REG_E_IO;
    // Taken before load, so that no other writer using this lock can slip in between reading and
    // renaming and have its change lost. It is held until the function returns, after
    // replace_file.
    file_lock lock(path);
    if (!lock.held())
        return io_error("lock", path);
    int rc = load(path, d);
    if (rc != REG_OK)
        return rc;
    if (!change(d))
        return REG_OK;
    return replace_file(path, serialise(d));
}

// Reads the file for a lookup.
int read_registry(reg_data& d)
{
    if (text_mode)
        return read_text_registry(d);
    char path[PATH_TEXT_MAX];
    if (!registry_file(path))
        return REG_E_IO;
    // Reads without the lock: writers replace the file by rename, so an open finds either the old
    // contents or the new ones, complete.
    return load(path, d);
}

// Reads the file for a lookup in the key at path: REG_OK, REG_E_NOT_FOUND
// when the key is not there, or the read's failure code.
int read_existing_key(reg_data& d, const std::string& path)
{
    int rc = read_registry(d);
    if (rc != REG_OK)
        return rc;
    if (!key_exists(d, path))
        return fail(REG_E_NOT_FOUND);
    return REG_OK;
}

// Refuses null and line breaks. The file format is line based and quoted has no escape for a
// break, so such a text could not be read back.
bool valid_text(const char* s)
{
    return s != nullptr && std::strpbrk(s, "\r\n") == nullptr;
}

// The common path of reg_set_string and reg_set_dword. An empty name sets the default value. The
// key need not exist: a missing section is added in the same rewrite.
int set_value(const reg_key* key, const char* name, const reg_value& v)
{
    last_error[0] = '\0';
    std::string path;
    if (key == nullptr || !valid_text(name) || !normalise_path(key->rk_path, path)) {
        set_error("bad key or value name");
        return fail(REG_E_INVALID);
    }
    return modify([&](reg_data& d) {
        reg_section* s = find_section(d, path);
        if (s == nullptr) {
            d.r_sections.push_back(reg_section{path, {}});
            // Fetched after push_back, since the addition may move the sections.
            s = &d.r_sections.back();
        }
        reg_value* old = find_value(s, name);
        if (old != nullptr) {
            // Storing what is already there returns false, which spares the rewrite. All three
            // data fields can be compared because the one not in use keeps its initial value in
            // both setters.
            if (old->v_type == v.v_type && old->v_text == v.v_text && old->v_dword == v.v_dword)
                return false;
            // The stored name keeps its spelling, while the type may change, so a number can
            // replace a text.
            old->v_type = v.v_type;
            old->v_text = v.v_text;
            old->v_dword = v.v_dword;
            return true;
        }
        reg_value nv = v;
        nv.v_name = name;
        s->s_values.push_back(std::move(nv));
        return true;
    });
}

// Looks up a value for reading: REG_OK with *out, or a failure code.
int get_value(const reg_key* key, const char* name, reg_value* out)
{
    last_error[0] = '\0';
    std::string path;
    if (key == nullptr || name == nullptr || !normalise_path(key->rk_path, path))
        return fail(REG_E_INVALID);
    reg_data d;
    int rc = read_existing_key(d, path);
    if (rc != REG_OK)
        return rc;
    // The section may be null for a key known only through its descendants; find_value then finds
    // nothing and the result is REG_E_NOT_FOUND.
    reg_value* v = find_value(find_section(d, path), name);
    if (v == nullptr)
        return fail(REG_E_NOT_FOUND);
    *out = *v;
    return REG_OK;
}

}  // namespace

// Fails with REG_E_NOT_FOUND instead of creating the key. Only the normalised path is put in out;
// no file or lock stays open, so each later call reads the registry afresh.
int reg_open_key(const reg_key* parent, const char* path, reg_key* out)
{
    last_error[0] = '\0';
    std::string p;
    if (out == nullptr || !join_path(parent, path, p))
        return fail(REG_E_INVALID);
    reg_data d;
    int rc = read_existing_key(d, p);
    if (rc != REG_OK)
        return rc;
    std::snprintf(out->rk_path, sizeof out->rk_path, "%s", p.c_str());
    return REG_OK;
}

int reg_create_key(const reg_key* parent, const char* path, reg_key* out)
{
    last_error[0] = '\0';
    std::string p;
    if (out == nullptr || !join_path(parent, path, p))
        return fail(REG_E_INVALID);
    // Most calls find the key already there: look first without the lock.
    reg_data d;
    int rc = read_registry(d);
    if (rc != REG_OK)
        return rc;
    if (!key_exists(d, p)) {
        rc = modify([&](reg_data& fresh) {
            // Looked up again in the data read under the lock, because another process may have
            // created the key since the first look. Without this a second section for the same key
            // could be written.
            if (key_exists(fresh, p))
                return false;
            fresh.r_sections.push_back(reg_section{p, {}});
            return true;
        });
        if (rc != REG_OK)
            return rc;
    }
    std::snprintf(out->rk_path, sizeof out->rk_path, "%s", p.c_str());
    return REG_OK;
}

// Gives the name of the direct subkey at index, counting from 0 in order of first appearance. Each
// call reads the registry again, so a change between two calls can shift the numbering.
// REG_E_NO_MORE ends a loop over the subkeys.
int reg_enum_key(const reg_key* key, int index, char* name, size_t namesiz)
{
    last_error[0] = '\0';
    std::string path;
    if (key == nullptr || name == nullptr || index < 0 || !normalise_path(key->rk_path, path))
        return fail(REG_E_INVALID);
    reg_data d;
    int rc = read_existing_key(d, path);
    if (rc != REG_OK)
        return rc;
    std::vector<std::string_view> children;
    for (const reg_section& s : d.r_sections) {
        if (!is_below(s.s_path, path))
            continue;
        // Cuts off the parent and its "\", then keeps the first component. For key "A" the
        // sections "A\B", "A\B\C" and "a\D" give B, B and D, so the subkeys are B and D.
        std::string_view rest = std::string_view(s.s_path).substr(path.empty() ? 0 : path.size() + 1);
        std::string_view child = rest.substr(0, rest.find('\\'));
        bool seen = false;
        for (std::string_view c : children)
            seen = seen || same_name(c, child);
        if (!seen)
            children.push_back(child);
    }
    if (static_cast<size_t>(index) >= children.size())
        return fail(REG_E_NO_MORE);
    std::string_view c = children[static_cast<size_t>(index)];
    // Too small a buffer is refused without writing to it, and the needed size is not reported.
    if (c.size() + 1 > namesiz)
        return fail(REG_E_MORE_DATA);
    std::memcpy(name, c.data(), c.size());
    name[c.size()] = '\0';
    return REG_OK;
}

int reg_query_string(const reg_key* key, const char* value, char* buf, size_t* size)
{
    // A null buf is allowed with *size 0, which asks for the size: the call gives REG_E_MORE_DATA
    // and puts the needed size in *size.
    if (size == nullptr || (buf == nullptr && *size != 0))
        return fail(REG_E_INVALID);
    reg_value v;
    int rc = get_value(key, value, &v);
    if (rc != REG_OK)
        return rc;
    if (v.v_type != VT_STRING)
        return fail(REG_E_TYPE);
    // Counts the NUL, so "abc" needs 4. On success *size is set to this number as well.
    size_t need = v.v_text.size() + 1;
    if (need > *size) {
        *size = need;
        return fail(REG_E_MORE_DATA);
    }
    std::memcpy(buf, v.v_text.c_str(), need);
    *size = need;
    return REG_OK;
}

// *out is written only on success, so a default the caller put there survives a failure.
int reg_query_dword(const reg_key* key, const char* value, uint32_t* out)
{
    if (out == nullptr)
        return fail(REG_E_INVALID);
    reg_value v;
    int rc = get_value(key, value, &v);
    if (rc != REG_OK)
        return rc;
    if (v.v_type != VT_DWORD)
        return fail(REG_E_TYPE);
    *out = v.v_dword;
    return REG_OK;
}

// False also covers a registry that could not be read or parsed; reg_last_error has text in those
// cases. The type of the value does not matter.
bool reg_value_exists(const reg_key* key, const char* value)
{
    reg_value v;
    return get_value(key, value, &v) == REG_OK;
}

int reg_set_string(const reg_key* key, const char* value, const char* text)
{
    // Checked here because set_value examines only the key and the name, not the data.
    if (!valid_text(text)) {
        last_error[0] = '\0';
        set_error("text with a line break cannot be stored");
        return fail(REG_E_INVALID);
    }
    reg_value v;
    v.v_type = VT_STRING;
    v.v_text = text;
    return set_value(key, value, v);
}

int reg_set_dword(const reg_key* key, const char* value, uint32_t number)
{
    reg_value v;
    v.v_type = VT_DWORD;
    v.v_dword = number;
    return set_value(key, value, v);
}

// The buffer belongs to the calling thread and is overwritten by its later registry calls. It can
// be empty after a failure, for example when a key is not found, so reg_strerror is needed for the
// code itself.
const char* reg_last_error()
{
    return last_error;
}

const char* reg_strerror(int code)
{
    switch (code) {
    case REG_OK:
        return "success";
    case REG_E_NOT_FOUND:
        return "not found";
    case REG_E_TYPE:
        return "value of another type";
    case REG_E_MORE_DATA:
        return "value does not fit the buffer";
    case REG_E_FORMAT:
        return "registry file malformed";
    case REG_E_IO:
        return "registry file could not be read or written";
    case REG_E_NO_MORE:
        return "no more subkeys";
    case REG_E_INVALID:
        return "invalid key, value name or text";
    default:
        return "unknown registry error";
    }
}

// Null or "" goes back to the default file in the Windows directory.
void reg_set_file(const char* path)
{
    std::snprintf(file_override, sizeof file_override, "%s", path != nullptr ? path : "");
}

// Switches to a registry held in memory, where later writes also stay; null switches back to the
// file. An empty text that is not null is an empty registry. A parse failure is not returned here
// but by each later operation that reads the registry.
void reg_set_text(const char* text, size_t len)
{
    text_mode = text != nullptr;
    text_registry.assign(text != nullptr ? text : "", text != nullptr ? len : 0);
    text_parsed.r_sections.clear();
    text_error.clear();
    text_result = REG_OK;
    if (text_mode) {
        // Cleared first so that text_error ends up empty when the parse succeeds.
        last_error[0] = '\0';
        text_result = parse(text_registry, "registry text", text_parsed);
        text_error = last_error;
    }
}

// Gives the file name in use even while a text registry is set. Returns its length, or 0 when no
// name fits dst.
size_t reg_file_path(char* dst, size_t dstsiz)
{
    if (!registry_path(dst, dstsiz))
        return 0;
    return std::strlen(dst);
}

// Only checks the text: the result is dropped, and neither the file nor a text set by reg_set_text
// is touched.
int reg_parse_text(const char* text, size_t len)
{
    last_error[0] = '\0';
    reg_data d;
    return parse(std::string_view(text, len), "registry text", d);
}

// Parses and writes back, giving the form a rewrite of the file would have: duplicates merged,
// comments gone. out is left as it was on failure.
int reg_rewrite_text(const char* text, size_t len, std::string& out)
{
    last_error[0] = '\0';
    reg_data d;
    int rc = parse(std::string_view(text, len), "registry text", d);
    if (rc == REG_OK)
        out = serialise(d);
    return rc;
}

// Returns 1 only when the value is a dword equal to 1; any other number, another type or a missing
// value gives 0.
int read_no_log_parameter()
{
    reg_key key;
    // Creates the key when it is missing, so the first call may write the registry file.
    int rc = reg_create_key(nullptr, "SOFTWARE\\DomainNameService\\Parameters", &key);
    if (rc != REG_OK) {
        syslog(LOG_ERR, "cannot open registry key SOFTWARE\\DomainNameService\\Parameters: %s %s",
               reg_strerror(rc), reg_last_error());
        return 0;
    }
    uint32_t flag = 0;
    rc = reg_query_dword(&key, "NoLogFlagSet", &flag);
    // A missing value or one of another type is taken silently as 0; only a registry that cannot
    // be read or parsed is logged.
    if (rc == REG_E_FORMAT || rc == REG_E_IO)
        syslog(LOG_ERR, "cannot read NoLogFlagSet: %s %s", reg_strerror(rc), reg_last_error());
    return rc == REG_OK && flag == 1 ? 1 : 0;
}
