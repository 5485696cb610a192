// The control panel's side of the Control Panel interface (cpl.h): loading
// applet libraries with dlopen, asking them for their applets, opening one,
// and letting them go.  No window of its own; the controlpanel program and
// the tests drive it.
#pragma once

#include "cpl.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct cpl_module {
    std::string cm_path;
    void* cm_handle = nullptr;  // dlopen's; the library stays loaded
    cpl_entry_fn cm_entry = nullptr;
    int cm_count = 0;  // applets, from CPL_GETCOUNT
};

struct cpl_applet {
    size_t ca_module = 0;  // index into cpl_panel::cp_modules
    int ca_index = 0;      // the applet's number in its library
    cpl_newinfo ca_info{};
};

struct cpl_panel {
    std::vector<cpl_module> cp_modules;
    std::vector<cpl_applet> cp_applets;
};

// The "*.cpl" files of a folder, in name order.
std::vector<std::string> cpl_find(const char* dir);

// Loads one library: CPlApplet, CPL_INIT (0 refuses it), CPL_GETCOUNT,
// CPL_NEWINQUIRE for each applet.  0, or -1 with the reason in *error.
[[nodiscard]] int cpl_load(cpl_panel* panel, const char* path, std::string* error);

// Opens applet i (CPL_DBLCLK with window as owner); its result.
long cpl_open(const cpl_panel* panel, size_t i, void* window);

// CPL_STOP for every applet and CPL_EXIT for every library, once.
void cpl_release(cpl_panel* panel);

// The applet whose name, or whose library's file name (with or without
// ".cpl"), is name, compared without regard to case; -1 when none.
[[nodiscard]] long cpl_lookup(const cpl_panel* panel, const char* name);
