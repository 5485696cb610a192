// controlpanel: a small control panel for the applet libraries (*.cpl).
// It loads every library named on its command line (a folder stands for
// the libraries in it), or else those beside the program and in the
// installed applet folder, calls CPlApplet as a control panel does, and
// lists the applets by name; one is run on request.
#include "cpl_host.h"
#include "panel_window.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef CPL_INSTALLED_DIR
#define CPL_INSTALLED_DIR "/usr/local/lib/zonod"
#endif

namespace {

constexpr const char* USAGE =
    "usage: controlpanel [-l | -o NAME] [FILE.cpl | FOLDER ...]\n"
    "  -l, --list       print the applets (library, name, description) and exit\n"
    "  -o, --open NAME  run the applet NAME (its name or its library's file name) and exit\n"
    "Without files it loads the *.cpl beside the program and in " CPL_INSTALLED_DIR ".\n";

std::string own_folder()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return ".";
    self[n] = '\0';
    char* slash = std::strrchr(self, '/');
    if (slash != nullptr)
        *slash = '\0';
    return self;
}

bool is_folder(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv)
{
    // The command line is the panel's own; Qt sees only the program name.
    int qt_argc = 1;
    bool list = false;
    const char* open = nullptr;
    std::vector<std::string> files;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (std::strcmp(a, "-l") == 0 || std::strcmp(a, "--list") == 0) {
            list = true;
        } else if (std::strcmp(a, "-o") == 0 || std::strcmp(a, "--open") == 0) {
            if (++i >= argc) {
                std::fputs(USAGE, stderr);
                return 2;
            }
            open = argv[i];
        } else if (a[0] == '-') {
            std::fprintf(stderr, "controlpanel: unknown option %s\n%s", a, USAGE);
            return 2;
        } else {
            named = true;
            if (is_folder(a)) {
                for (std::string& f : cpl_find(a))
                    files.push_back(std::move(f));
            } else {
                files.emplace_back(a);
            }
        }
    }
    if (!named) {
        files = cpl_find(own_folder().c_str());
        for (std::string& f : cpl_find(CPL_INSTALLED_DIR))
            files.push_back(std::move(f));
    }

    cpl_panel panel;
    for (const std::string& f : files) {
        std::string error;
        if (cpl_load(&panel, f.c_str(), &error) != 0)
            std::fprintf(stderr, "controlpanel: %s\n", error.c_str());
    }
    int status = 0;
    if (list) {
        for (const cpl_applet& a : panel.cp_applets)
            std::printf("%s\t%s\t%s\n", panel.cp_modules[a.ca_module].cm_path.c_str(), a.ca_info.ni_name,
                        a.ca_info.ni_info);
    } else if (open != nullptr) {
        const long i = cpl_lookup(&panel, open);
        if (i < 0) {
            std::fprintf(stderr, "controlpanel: no applet %s\n", open);
            status = 1;
        } else {
            QApplication app(qt_argc, argv);
            (void)cpl_open(&panel, size_t(i), nullptr);
        }
    } else {
        QApplication app(qt_argc, argv);
        ControlPanelWindow window(&panel);
        window.show();
        status = QApplication::exec();
    }
    cpl_release(&panel);
    return status;
}
