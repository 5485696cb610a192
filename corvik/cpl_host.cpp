// The control panel's side of the Control Panel interface (see cpl_host.h).
#include "cpl_host.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

// A folder that cannot be opened gives an empty list, just like one without applets.
std::vector<std::string> cpl_find(const char* dir)
{
    std::vector<std::string> out;
    DIR* d = ::opendir(dir);
    if (d == nullptr)
        return out;
    while (const dirent* e = ::readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        // The length test leaves out a file named just ".cpl"; "a.CPL" is taken.
        if (n > 4 && ::strcasecmp(e->d_name + n - 4, ".cpl") == 0)
            out.push_back(std::string(dir) + "/" + e->d_name);
    }
    ::closedir(d);
    // readdir promises no order, so sorting keeps the applets' order the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

int cpl_load(cpl_panel* panel, const char* path, std::string* error)
{
    // Applets stay loaded to the end: their windows' code must not go away
    // under the toolkit.
    void* h = ::dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (h == nullptr) {
        // dlerror clears its message when read, so it is called once and the pointer kept.
        const char* why = ::dlerror();
        *error = why != nullptr ? why : "cannot load";
        return -1;
    }
    auto entry = reinterpret_cast<cpl_entry_fn>(::dlsym(h, "CPlApplet"));
    if (entry == nullptr) {
        *error = std::string(path) + ": no CPlApplet";
        return -1;
    }
    // CPL_INIT must precede the other messages. A refusal returns before anything is added to the
    // panel.
    if (entry(nullptr, CPL_INIT, 0, 0) == 0) {
        *error = std::string(path) + ": the applet refused to start";
        return -1;
    }
    cpl_module m;
    m.cm_path = path;
    m.cm_handle = h;
    m.cm_entry = entry;
    m.cm_count = int(entry(nullptr, CPL_GETCOUNT, 0, 0));
    // An index rather than a pointer, because cp_modules may move its elements when a later
    // library is added.
    const size_t module = panel->cp_modules.size();
    panel->cp_modules.push_back(m);
    for (int i = 0; i < m.cm_count; ++i) {
        cpl_applet a;
        a.ca_module = module;
        a.ca_index = i;
        // The size is filled in before the call so that the applet can read it; the other fields
        // start as zero and stay so if the applet does not answer.
        a.ca_info.ni_size = sizeof a.ca_info;
        (void)entry(nullptr, CPL_NEWINQUIRE, i, reinterpret_cast<intptr_t>(&a.ca_info));
        // An applet may fill a text to its last byte; cpl_lookup and other readers need the
        // terminator.
        a.ca_info.ni_name[sizeof a.ca_info.ni_name - 1] = '\0';
        a.ca_info.ni_info[sizeof a.ca_info.ni_info - 1] = '\0';
        a.ca_info.ni_help_file[sizeof a.ca_info.ni_help_file - 1] = '\0';
        panel->cp_applets.push_back(a);
    }
    return 0;
}

// An index out of range gives -1 without a call to any applet.
long cpl_open(const cpl_panel* panel, size_t i, void* window)
{
    if (i >= panel->cp_applets.size())
        return -1;
    const cpl_applet& a = panel->cp_applets[i];
    return panel->cp_modules[a.ca_module].cm_entry(window, CPL_DBLCLK, a.ca_index, intptr_t(a.ca_info.ni_data));
}

void cpl_release(cpl_panel* panel)
{
    // Every applet is stopped before any library gets CPL_EXIT. Clearing the lists afterwards
    // makes a second call do nothing.
    for (const cpl_applet& a : panel->cp_applets)
        (void)panel->cp_modules[a.ca_module].cm_entry(nullptr, CPL_STOP, a.ca_index, intptr_t(a.ca_info.ni_data));
    for (const cpl_module& m : panel->cp_modules)
        (void)m.cm_entry(nullptr, CPL_EXIT, 0, 0);
    panel->cp_applets.clear();
    panel->cp_modules.clear();
}

// The first match in load order wins.
long cpl_lookup(const cpl_panel* panel, const char* name)
{
    for (size_t i = 0; i < panel->cp_applets.size(); ++i) {
        const cpl_applet& a = panel->cp_applets[i];
        std::string file = panel->cp_modules[a.ca_module].cm_path;
        // "/x/corvik.cpl" gives "corvik.cpl" and the stem "corvik". Without a slash rfind returns
        // npos, and adding 1 wraps to 0, which keeps the whole path.
        file = file.substr(file.rfind('/') + 1);
        const std::string stem = file.size() > 4 ? file.substr(0, file.size() - 4) : file;
        if (::strcasecmp(a.ca_info.ni_name, name) == 0 || ::strcasecmp(file.c_str(), name) == 0 ||
            ::strcasecmp(stem.c_str(), name) == 0)
            return long(i);
    }
    return -1;
}
