// pellorgui: the front ends of the lookup tool.  With a host on the
// command line it looks it up once; without one it is interactive: in its
// dialog where the build has it and a display is available (unless -t),
// else on the terminal, where Query lines are read after the "> " prompt
// and run through the same handlers the dialog uses.
#include "pellor.h"
#include "terminal.h"

#include <cstdio>
#include <string>

#ifdef PELLOR_DIALOG
#include "dialog.h"
#endif

int main(int argc, char** argv)
{
    pellor_args args;
    const int status = pellor_start(argc, argv, &args);
    if (status != PELLOR_CONTINUE)
        return status;
    if (!args.host.empty()) {
        // Any answer, whatever its response code, is a result; no answer
        // at all (time-out, nothing heard, the server unreachable) is not.
        const int r = LookupCommand(args.host.c_str());
        std::fflush(stdout);
        return r == LOOKUP_TIMED_OUT || r == LOOKUP_NO_RESPONSE || r == LOOKUP_ERROR ? 1 : 0;
    }
    PrintHostEntry(stdout, "Default Server:", &default_server);
    std::fputs("> ", stdout);
    std::fflush(stdout);
#ifdef PELLOR_DIALOG
    if (!args.force_terminal) {
        std::string why;
        if (pellor_display_available(&why))
            return pellor_run_dialog(argc, argv);
        if (!why.empty())
            std::fprintf(stderr, "pellorgui: no dialog (%s); the terminal is used\n", why.c_str());
    }
#endif
    return run_terminal(stdin);
}
