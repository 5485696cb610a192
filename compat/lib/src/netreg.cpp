// Interface discovery from the Windows 95 network registry: TCP/IP
// instances, their adapters, the dial-up test, and the driver key's
// addresses and masks.
#include "compat/debug.h"
#include "compat/interfaces.h"
#include "compat/registry.h"
#include "compat/syslog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The subkeys here are the TCP/IP instances, and each one's Driver value leads to a key below
// KEY_CLASS.
constexpr const char* KEY_MSTCP = "ENUM\\Network\\MSTCP";
constexpr const char* KEY_ROOT_NET = "ENUM\\Root\\Net";
constexpr const char* KEY_CLASS = "SYSTEM\\CurrentControlSet\\Services\\Class";

// Traces at debug level 1 without disturbing errno, which the caller's
// "%m" reports.
void trace(const char* text, const char* arg)
{
    int e = errno;
    if (ddt_on(1)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        ddt_printf(1, text, arg);
#pragma GCC diagnostic pop
    }
    errno = e;
}

// Logs the registry layer's detail of a malformed or unreadable file.
void log_registry_detail(int rc)
{
    if (rc == REG_E_FORMAT || rc == REG_E_IO)
        syslog(LOG_ERR, "registry: %s", reg_last_error());
}

// Reads a string value into buf of size bytes; false when it cannot.
bool query_text(const reg_key* key, const char* value, char* buf, size_t size)
{
    // reg_query_string takes the buffer size through a pointer, so it gets a local copy.
    size_t n = size;
    return reg_query_string(key, value, buf, &n) == REG_OK;
}

// Copies what fits and always ends it with NUL. dstsiz must be at least 1, or dstsiz - 1 wraps
// round. Cutting "ether" to 4 bytes gives "eth".
void copy_cut(char* dst, size_t dstsiz, std::string_view src)
{
    size_t n = src.size() < dstsiz - 1 ? src.size() : dstsiz - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// True when the adapter instance's BINDINGS key names the TCP/IP instance.
bool bound_to(const char* adapter, const char* instance)
{
    char path[REG_KEY_PATH_MAX];
    std::snprintf(path, sizeof path, "%s\\%s\\BINDINGS", KEY_ROOT_NET, adapter);
    // The binding is the name of a value, as in MSTCP\0000, so it is enough that the value exists;
    // its data is not read.
    char value[IF_VALUE_SMALL + 16];
    std::snprintf(value, sizeof value, "MSTCP\\%s", instance);
    reg_key k;
    if (reg_open_key(nullptr, path, &k) != REG_OK)
        return false;
    return reg_value_exists(&k, value);
}

// Takes the next blank-separated word of s; false when none is left.
bool next_word(std::string_view& s, std::string_view& word)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        s = {};
        return false;
    }
    s.remove_prefix(b);
    size_t e = s.find_first_of(" \t");
    word = s.substr(0, e);
    s.remove_prefix(e == std::string_view::npos ? s.size() : e);
    return true;
}

void commas_to_blanks(char* s)
{
    for (; *s != '\0'; s++)
        if (*s == ',')
            *s = ' ';
}

}  // namespace

// Changes its arguments: each text long enough to match is put in upper case in place, so both
// must be writable. Only the start is compared, so "Dial-Up Adapter #2" matches too.
bool is_temporary_adapter(char* device_desc, char* compatible_ids)
{
    if (std::strlen(device_desc) >= 15) {
        for (char* p = device_desc; *p != '\0'; p++)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 'a' + 'A');
        if (std::strncmp(device_desc, "DIAL-UP ADAPTER", 15) == 0)
            return true;
    }
    if (std::strlen(compatible_ids) >= 8) {
        for (char* p = compatible_ids; *p != '\0'; p++)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 'a' + 'A');
        if (std::strncmp(compatible_ids, "*PNP8387", 8) == 0)
            return true;
    }
    return false;
}

// Tries the adapter with the same name as the instance first and searches all adapters only if
// that one is not bound. adapter must have room for IF_VALUE_SMALL bytes and is filled in either
// case, with the placeholder when nothing is found.
bool find_bound_adapter(const char* instance, char* adapter)
{
    if (bound_to(instance, instance)) {
        copy_cut(adapter, IF_VALUE_SMALL, instance);
        return true;
    }
    reg_key net;
    if (reg_open_key(nullptr, KEY_ROOT_NET, &net) == REG_OK) {
        char name[IF_VALUE_SMALL];
        for (int i = 0; reg_enum_key(&net, i, name, sizeof name) == REG_OK; i++) {
            if (bound_to(name, instance)) {
                copy_cut(adapter, IF_VALUE_SMALL, name);
                return true;
            }
        }
    }
    copy_cut(adapter, IF_VALUE_SMALL, IF_PLACEHOLDER);
    return false;
}

int enumerate_interfaces(if_request* req)
{
    if (req == nullptr || req->ifq_len < 0 || (req->ifq_buf == nullptr && req->ifq_len > 0)) {
        errno = EINVAL;
        return -1;
    }
    const int room = req->ifq_len / static_cast<int>(sizeof(if_entry));
    int filled = 0;

    reg_key mstcp;
    int rc = reg_open_key(nullptr, KEY_MSTCP, &mstcp);
    if (rc != REG_OK) {
        log_registry_detail(rc);
        syslog(LOG_ERR, "failed to Open MSTCP network Registry key: %m");
        trace("Cannot get MSTCP network linkage from registery.\n", "");
        return -1;
    }
    char instance[IF_VALUE_SMALL];
    for (int index = 0;; index++) {
        rc = reg_enum_key(&mstcp, index, instance, sizeof instance);
        if (rc == REG_E_NO_MORE)
            break;
        if (rc != REG_OK) {
            log_registry_detail(rc);
            syslog(LOG_ERR, "Error in RegEnumKey fetching network card keys from registry: %m");
            return -1;
        }

        // Identify the adapter and skip temporary (dial-up) ones.
        char adapter[IF_VALUE_SMALL];
        char desc[IF_VALUE_SMALL];
        char compat_ids[IF_VALUE_SMALL];
        copy_cut(desc, sizeof desc, IF_PLACEHOLDER);
        copy_cut(compat_ids, sizeof compat_ids, IF_PLACEHOLDER);
        if (find_bound_adapter(instance, adapter)) {
            char path[REG_KEY_PATH_MAX];
            std::snprintf(path, sizeof path, "%s\\%s", KEY_ROOT_NET, adapter);
            reg_key ak;
            if (reg_open_key(nullptr, path, &ak) == REG_OK) {
                if (!query_text(&ak, "DeviceDesc", desc, sizeof desc))
                    copy_cut(desc, sizeof desc, IF_PLACEHOLDER);
                if (!query_text(&ak, "CompatibleIDs", compat_ids, sizeof compat_ids))
                    copy_cut(compat_ids, sizeof compat_ids, IF_PLACEHOLDER);
            }
        }
        if (is_temporary_adapter(desc, compat_ids)) {
            trace("Skippping temporary interface [%s]\n", desc);
            continue;
        }

        // The driver key of the instance holds the addresses and masks.
        char path[REG_KEY_PATH_MAX];
        std::snprintf(path, sizeof path, "%s\\%s", KEY_MSTCP, instance);
        reg_key ik;
        rc = reg_open_key(nullptr, path, &ik);
        if (rc != REG_OK) {
            log_registry_detail(rc);
            syslog(LOG_ERR, "Can not open key [%s] from the registry \n", path);
            return -1;
        }
        char driver[IF_VALUE_SMALL];
        size_t n = sizeof driver;
        rc = reg_query_string(&ik, "Driver", driver, &n);
        if (rc != REG_OK) {
            log_registry_detail(rc);
            syslog(LOG_ERR, "Error in RegQueryValueEx fetching Driver value: %m \n");
            return -1;
        }
        std::snprintf(path, sizeof path, "%s\\%s", KEY_CLASS, driver);
        reg_key dk;
        rc = reg_open_key(nullptr, path, &dk);
        if (rc != REG_OK) {
            log_registry_detail(rc);
            syslog(LOG_ERR, "Error opening real network key [%s].\n", path);
            return -1;
        }
        static thread_local char addresses[IF_VALUE_LARGE];
        static thread_local char masks[IF_VALUE_LARGE];
        n = sizeof addresses;
        rc = reg_query_string(&dk, "IPAddress", addresses, &n);
        if (rc != REG_OK) {
            log_registry_detail(rc);
            syslog(LOG_ERR, "Error in RegQueryValueEx fetching IPAddress parameter! %m \n");
            return -1;
        }
        n = sizeof masks;
        rc = reg_query_string(&dk, "IPMask", masks, &n);
        if (rc != REG_OK) {
            log_registry_detail(rc);
            syslog(LOG_ERR, "Error in RegQueryValueEx fetching IPMask parameter! %m\n");
            return -1;
        }

        // The n-th address goes with the n-th mask.
        commas_to_blanks(addresses);
        commas_to_blanks(masks);
        std::string_view atext(addresses);
        std::string_view mtext(masks);
        std::string_view aword;
        std::string_view mword;
        while (next_word(atext, aword) && next_word(mtext, mword)) {
            char dotted[IF_VALUE_SMALL];
            copy_cut(dotted, sizeof dotted, aword);
            in_addr addr{};
            if (aword.size() >= sizeof dotted || inet_aton(dotted, &addr) == 0) {
                syslog(LOG_ERR, "bad address [%s] in IPAddress of [%s], skipped", dotted, path);
                continue;
            }
            if (filled >= room)
                continue;  // no room left: further entries are left out
            if_entry e;
            std::memset(&e, 0, sizeof e);
            copy_cut(e.ifr_name, sizeof e.ifr_name, driver);
            e.ifr_addr.sin_family = AF_INET;
            e.ifr_addr.sin_addr = addr;
            copy_cut(e.ifr_mask, sizeof e.ifr_mask, mword);
            std::memcpy(req->ifq_buf + static_cast<size_t>(filled) * sizeof e, &e, sizeof e);
            filled++;
        }
    }
    req->ifq_len = filled * static_cast<int>(sizeof(if_entry));
    return 0;
}
