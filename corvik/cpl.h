// The Control Panel interface: the entry point CPlApplet that every applet
// library exports, the messages a control panel sends it, and the applet
// description it asks for.
//
// A control panel loads the library, sends CPL_INIT (an applet that answers
// 0 is unloaded), CPL_GETCOUNT, and CPL_NEWINQUIRE for each applet (param1
// its index, param2 a cpl_newinfo to fill); CPL_DBLCLK (param1 the index,
// param2 its ni_data) opens an applet and returns when its window closes;
// at the end CPL_STOP for each applet and CPL_EXIT once.  The window
// argument is the control panel's window, a QWidget* (or null).
#pragma once

#include <cstdint>

inline constexpr unsigned CPL_INIT = 1;
inline constexpr unsigned CPL_GETCOUNT = 2;
inline constexpr unsigned CPL_INQUIRE = 3;
inline constexpr unsigned CPL_SELECT = 4;
inline constexpr unsigned CPL_DBLCLK = 5;
inline constexpr unsigned CPL_STOP = 6;
inline constexpr unsigned CPL_EXIT = 7;
inline constexpr unsigned CPL_NEWINQUIRE = 8;

inline constexpr int CPL_NAME_MAX = 32;  // bytes of ni_name, the NUL included
inline constexpr int CPL_INFO_MAX = 64;
inline constexpr int CPL_HELP_FILE_MAX = 128;

// One applet as CPL_NEWINQUIRE describes it.
struct cpl_newinfo {
    uint32_t ni_size;  // sizeof(cpl_newinfo), 244
    uint32_t ni_flags;
    uint32_t ni_help_context;
    uint32_t ni_data;  // handed back with CPL_DBLCLK
    uint32_t ni_icon;  // the applet's icon resource number
    char ni_name[CPL_NAME_MAX];
    char ni_info[CPL_INFO_MAX];
    char ni_help_file[CPL_HELP_FILE_MAX];
};
static_assert(sizeof(cpl_newinfo) == 244);

using cpl_entry_fn = long (*)(void* window, unsigned message, intptr_t param1, intptr_t param2);

extern "C" long CPlApplet(void* window, unsigned message, intptr_t param1, intptr_t param2);
