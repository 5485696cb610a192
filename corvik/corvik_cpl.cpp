// CORVIK.cpl: the control applet as a Control Panel library.  It holds one
// applet, the DNS controller, whose window is dialog 103 (corvik_dialog.h).
// Its texts are compiled in; the library exports CPlApplet and
// DovrelDlgProc and nothing else.
#include "corvik_dialog.h"
#include "cpl.h"

#include "compat/timeofday.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

constexpr int ICON_APPLET = 100;

struct string_resource {
    int sr_id;
    const char* sr_text;
};

constexpr string_resource strings[] = {
    {1, "Control Panel"},
    {101, "DNS Controller (MAILSLOT-WIN95)"},
    {102, "Control the WIN95\\(NT MAILSLOT) DOVREL Domain Name Service"},
};

const char* load_string(int id)
{
    for (const string_resource& r : strings)
        if (r.sr_id == id)
            return r.sr_text;
    return "";
}

int init_count = 0;                // CPL_INIT less CPL_EXIT
bool platform_is_nt = false;       // taken at the first CPL_INIT
char control_panel_text[64] = "";  // string 1, loaded then

void copy_text(char* dst, size_t dstsiz, const char* text)
{
    std::snprintf(dst, dstsiz, "%s", text);
}

void open_applet(QWidget* owner)
{
    if (QApplication::instance() != nullptr) {
        run_dovrel_dialog(owner, platform_is_nt);
        return;
    }
    // A control panel without a QApplication of its own: one for the
    // dialog's life.
    static int argc = 1;
    static char name[] = "CORVIK.cpl";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    run_dovrel_dialog(nullptr, platform_is_nt);
}

}  // namespace

// The library's description.
extern "C" const char CORVIK_MODULE_DESCRIPTION[] = "Control Panel Applet - Dovrel DNS";

extern "C" long CPlApplet(void* window, unsigned message, intptr_t param1, intptr_t param2)
{
    switch (message) {
    case CPL_INIT:
        if (init_count == 0) {
            platform_is_nt = is_nt();
            copy_text(control_panel_text, sizeof control_panel_text, load_string(1));
        }
        ++init_count;
        return 1;
    case CPL_GETCOUNT:
        return 1;
    case CPL_DBLCLK:
        if (param1 == 0)
            open_applet(static_cast<QWidget*>(window));
        return 0;
    case CPL_EXIT:
        if (init_count > 0)
            --init_count;
        return 0;
    case CPL_NEWINQUIRE: {
        if (param1 != 0 || param2 == 0)
            return 0;
        auto* info = reinterpret_cast<cpl_newinfo*>(param2);
        std::memset(info, 0, sizeof *info);
        info->ni_size = sizeof *info;
        info->ni_icon = ICON_APPLET;
        copy_text(info->ni_name, sizeof info->ni_name, load_string(101));
        copy_text(info->ni_info, sizeof info->ni_info, load_string(102));
        return 0;
    }
    default:
        return 0;
    }
}
