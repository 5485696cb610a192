// ifconf: walks the Windows 95 network registry the way the server's
// interface discovery does and prints every step, every failure and every
// address and mask found.  Changes nothing; besides --help and --version it
// takes no arguments.
#include "compat/interfaces.h"
#include "compat/registry.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#ifndef IFCONF_VERSION
// Used when the build does not define a version.
#define IFCONF_VERSION "0"
#endif

namespace {

// The three key paths are opened from a null parent key, so each is written out from the top of
// the tree the registry layer reads.
constexpr const char* KEY_MSTCP = "ENUM\\Network\\MSTCP";
constexpr const char* KEY_ROOT_NET = "ENUM\\Root\\Net";
constexpr const char* KEY_CLASS = "SYSTEM\\CurrentControlSet\\Services\\Class";
constexpr const char* DASHES = "-----------------------------------------------------------";

// The registry layer's own account of a file it could not read, printed
// before the lister's failure line.
void registry_detail(int rc)
{
    // Other codes, such as a key that is simply absent, add no line here; the caller's own message
    // covers them.
    if (rc == REG_E_FORMAT || rc == REG_E_IO)
        std::printf("registry error: %s\n", reg_last_error());
}

void set_text(char* dst, const char* src)
{
    // dst must hold IF_VALUE_SMALL bytes. A longer text is cut to fit and still ends in a zero
    // byte.
    std::snprintf(dst, IF_VALUE_SMALL, "%s", src);
}

// Opens key and asks for value; prints nothing.  1 present, 0 value
// missing, -1 key missing.
int binding_state(const char* key, const char* value)
{
    reg_key k;
    int rc = reg_open_key(nullptr, key, &k);
    // Every failure to open counts as a missing key, an unreadable registry file included; in that
    // case registry_detail prints its line first.
    if (rc != REG_OK) {
        registry_detail(rc);
        return -1;
    }
    return reg_value_exists(&k, value) ? 1 : 0;
}

// The attached adapter of instance, printing the quick check and the
// full search.  True with its name in adapter.
bool find_adapter(const char* instance, char* adapter)
{
    char key[REG_KEY_PATH_MAX];
    // The extra 16 bytes leave room for the "MSTCP\" prefix before an instance name that itself
    // fits IF_VALUE_SMALL.
    char value[IF_VALUE_SMALL + 16];
    std::snprintf(value, sizeof value, "MSTCP\\%s", instance);

    // The quick check guesses that the adapter has the same subkey name as the instance. For
    // instance "0000" it opens ENUM\Root\Net\0000\BINDINGS and asks for the value MSTCP\0000. A
    // miss only leads on to the full search.
    std::snprintf(key, sizeof key, "%s\\%s\\BINDINGS", KEY_ROOT_NET, instance);
    std::printf("Opening [%s] to do a Quick-Check for %s.\n", key, value);
    int state = binding_state(key, value);
    if (state < 0) {
        std::printf("Quick-Check was unsuccesful. (not a problem!)\n");
    } else if (state > 0) {
        std::printf("Found immediate match for MSTCP key! [%s]\n", value);
        set_text(adapter, instance);
        return true;
    } else {
        std::printf("Cannot get the query value!\n");
    }

    reg_key net;
    int rc = reg_open_key(nullptr, KEY_ROOT_NET, &net);
    if (rc != REG_OK) {
        registry_detail(rc);
        std::printf("Can not get Dial-UP info from registry.\n");
        return false;
    }
    char card[IF_VALUE_SMALL];
    // Tries each card's BINDINGS key for the same value and stops at the first match. Running out
    // of cards and a failed enumeration both leave the loop and return false, with adapter left
    // unwritten.
    for (int index = 0;; index++) {
        rc = reg_enum_key(&net, index, card, sizeof card);
        if (rc == REG_E_NO_MORE) {
            std::printf("No more cards in the registry.\n");
            break;
        }
        if (rc != REG_OK) {
            registry_detail(rc);
            std::printf("Can not get card keys from registry for entry # %d!\n", index);
            break;
        }
        std::snprintf(key, sizeof key, "%s\\%s\\BINDINGS", KEY_ROOT_NET, card);
        std::printf("Checking %s for a binding match for %s.\n", key, value);
        state = binding_state(key, value);
        // A card without a BINDINGS key does not end the search; the next index is tried.
        if (state < 0) {
            std::printf("Interface [%s] not found (in RegOpenKey)! \n", key);
            std::printf("Not bound to TCPIP! \n");
        } else if (state > 0) {
            std::printf("Found match for MSTCP key! [%s]\n", key);
            set_text(adapter, card);
            return true;
        } else {
            std::printf("[%s] not found (in RegQueryValue)! \n", value);
        }
    }
    std::printf("Match for MSTCP entry [%s] not found!\n", instance);
    return false;
}

// Reads the adapter's DeviceDesc and CompatibleIDs, "dummy" for what
// cannot be read.
void adapter_texts(bool found, const char* instance, const char* adapter, char* desc, char* ids)
{
    // The placeholders go in first, so that the early returns below leave both texts usable by
    // is_temporary_adapter.
    set_text(desc, IF_PLACEHOLDER);
    set_text(ids, IF_PLACEHOLDER);
    // Must come before adapter is used, since find_adapter fills it only when it returns true.
    if (!found) {
        std::printf("Cannot find binding match for MSTCP\\%s in the registry.\n", instance);
        std::printf("Assuming it is not a temporary interface!\n");
        return;
    }
    char key[REG_KEY_PATH_MAX];
    std::snprintf(key, sizeof key, "%s\\%s", KEY_ROOT_NET, adapter);
    std::printf("Checking %s\\DeviceDesc to see if it is a\n temporary (dial up) interface.\n", key);
    reg_key k;
    int rc = reg_open_key(nullptr, key, &k);
    if (rc != REG_OK) {
        registry_detail(rc);
        std::printf("Can not open key [%s] from registry.\n", key);
        std::printf("Assuming it is not a temporary interface!\n");
        return;
    }
    // On entry n is the room in desc and on return the length read, so it is set again before the
    // second query.
    size_t n = IF_VALUE_SMALL;
    rc = reg_query_string(&k, "DeviceDesc", desc, &n);
    if (rc != REG_OK) {
        registry_detail(rc);
        // Puts the placeholder back whatever the failed query left in desc. The function then goes
        // on, because CompatibleIDs may still be readable.
        set_text(desc, IF_PLACEHOLDER);
        std::printf("Couldn't fetch Device Desc. value \n");
        std::printf("Assuming it is not a temporary interface!\n");
    }
    n = IF_VALUE_SMALL;
    rc = reg_query_string(&k, "CompatibleIDs", ids, &n);
    if (rc != REG_OK) {
        registry_detail(rc);
        set_text(ids, IF_PLACEHOLDER);
        std::printf("Couldn't fetch Compatible ID value \n");
    }
}

// Reads a 10000-byte value and prints it raw; false after printing the
// failure line.
bool print_block(const reg_key* k, const char* value, const char* title, const char* failure, char* buf)
{
    // buf must hold IF_VALUE_LARGE bytes; the query replaces n with the size of the value, which
    // the loop below prints in full.
    size_t n = IF_VALUE_LARGE;
    int rc = reg_query_string(k, value, buf, &n);
    if (rc != REG_OK) {
        registry_detail(rc);
        // The failure text carries its own line end, as fputs adds none.
        std::fputs(failure, stdout);
        return false;
    }
    std::printf("%s: size = %d\n", title, static_cast<int>(n));
    std::printf("%s\n", DASHES);
    for (size_t i = 0; i < n; i++)
        std::printf("%c", buf[i]);  // the terminating zero byte included
    std::printf("\n%s\n", DASHES);
    return true;
}

bool next_word(std::string_view& s, std::string_view& word)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return false;
    s.remove_prefix(b);
    size_t e = s.find_first_of(" \t");
    word = s.substr(0, e);
    // At the last word there is no blank after it, so the whole rest is removed.
    s.remove_prefix(e == std::string_view::npos ? s.size() : e);
    return true;
}

// One non-temporary instance: the driver key and its addresses.  False
// after a failure that ends the walk.
bool list_instance(const char* instance)
{
    char key[REG_KEY_PATH_MAX];
    std::snprintf(key, sizeof key, "%s\\%s", KEY_MSTCP, instance);
    reg_key ik;
    int rc = reg_open_key(nullptr, key, &ik);
    if (rc != REG_OK) {
        registry_detail(rc);
        std::printf("Can not open key [%s] from registry.\n", key);
        return false;
    }
    // The Driver value is a path below the Class key, and the key it leads to holds the addresses.
    // A missing value ends the whole walk, not just this instance.
    char driver[IF_VALUE_SMALL];
    size_t n = sizeof driver;
    rc = reg_query_string(&ik, "Driver", driver, &n);
    if (rc != REG_OK) {
        registry_detail(rc);
        std::printf("Error in RegQueryValueEx fetching Driver value \n");
        return false;
    }
    std::printf("have driver value = %s \n", driver);

    std::snprintf(key, sizeof key, "%s\\%s", KEY_CLASS, driver);
    std::printf("opening Network key: %s \n", key);
    reg_key dk;
    rc = reg_open_key(nullptr, key, &dk);
    if (rc != REG_OK) {
        registry_detail(rc);
        std::printf("error opening real network key [%s].\n", key);
        return false;
    }
    // Static to keep two large buffers off the stack. Each call overwrites them, and the words
    // printed below point into them, so this must not run twice at once.
    static char addresses[IF_VALUE_LARGE];
    static char masks[IF_VALUE_LARGE];
    std::printf("getting ip address ...\n");
    if (!print_block(&dk, "IPAddress", "ipaddress block",
                     "Error in RegQueryValueEx fetching IPAddress parameter! \n", addresses))
        return false;
    std::printf("Getting subnetmask block\n");
    if (!print_block(&dk, "IPMask", "subnet block", "Error in RegQueryValueEx fetching IPMask parameter!\n", masks))
        return false;

    // Several addresses are separated by commas; turning these into blanks lets next_word split
    // the text. The blocks have already been printed in their raw form by then.
    for (char* p = addresses; *p != '\0'; p++)
        if (*p == ',')
            *p = ' ';
    for (char* p = masks; *p != '\0'; p++)
        if (*p == ',')
            *p = ' ';
    std::string_view atext(addresses);
    std::string_view mtext(masks);
    std::string_view aword;
    std::string_view mword;
    // Pairs the first address with the first mask, the second with the second, and so on, ending
    // when either list runs out. Three addresses with two masks print two pairs. An empty list
    // prints none and is still a success.
    while (next_word(atext, aword) && next_word(mtext, mword)) {
        // The precision is needed because the words are views into the buffer with no zero byte at
        // their end.
        std::printf("IP address = %.*s \n", static_cast<int>(aword.size()), aword.data());
        std::printf("Subnet mask = %.*s \n", static_cast<int>(mword.size()), mword.data());
    }
    return true;
}

// Returns 0 when the enumeration reaches its end and -1 at the first failure that stops it. An
// adapter that cannot be found or described is no such failure: its instance is then judged by the
// placeholder texts.
int walk()
{
    std::printf("opening %s \n", KEY_MSTCP);
    reg_key mstcp;
    int rc = reg_open_key(nullptr, KEY_MSTCP, &mstcp);
    if (rc != REG_OK) {
        registry_detail(rc);
        std::printf("Can not get MSTCP Linkage from registry.\n");
        return -1;
    }
    char instance[IF_VALUE_SMALL];
    for (int index = 0;; index++) {
        rc = reg_enum_key(&mstcp, index, instance, sizeof instance);
        if (rc == REG_E_NO_MORE)
            break;
        if (rc != REG_OK) {
            registry_detail(rc);
            std::printf("Can not get network card keys from registry.\n");
            return -1;
        }
        std::printf("%s\n", DASHES);
        std::printf("checking MSTCP subkey [%s] to see if it is temporary! \n", instance);
        char adapter[IF_VALUE_SMALL];
        bool found = find_adapter(instance, adapter);
        char desc[IF_VALUE_SMALL];
        char ids[IF_VALUE_SMALL];
        adapter_texts(found, instance, adapter, desc, ids);
        // This test comes before list_instance so that a temporary interface without a driver or
        // address values is skipped, where list_instance would fail and end the walk.
        if (is_temporary_adapter(desc, ids)) {
            std::printf("Skipping Temporary interface: [%s %s]\n", desc, ids);
            continue;
        }
        if (!list_instance(instance))
            return -1;
    }
    std::printf("No more network cards in registry.\n");
    return 0;
}

}  // namespace

// Only the first argument is looked at, so an option after another word has no effect and the walk
// runs.
int main(int argc, char** argv)
{
    // Other arguments are ignored, as they always were.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::printf(
            "Usage: ifconf [--help | --version]\n"
            "Prints the walk of the network registry (windir's REGISTRY.REG) that the\n"
            "server makes with ZONOD_INTERFACES=registry, and the addresses and masks\n"
            "it finds.  Exit status 0 when the walk reached its end, 255 otherwise.\n");
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("ifconf %s\n", IFCONF_VERSION);
        return 0;
    }
    int rc = walk();
    std::fflush(stdout);
    // A result of -1 reaches the shell as exit status 255, since only the low eight bits are kept.
    return rc;
}
