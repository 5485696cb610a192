// pellorgui: the console front end of the lookup tool.  With a host on
// the command line it looks it up once; without one it is interactive:
// Query lines are read from the terminal after the "> " prompt and run
// through the same handlers the dialog uses.
#include "pellor.h"
#include "terminal.h"

int main(int argc, char** argv)
{
    pellor_args args;
    const int status = pellor_start(argc, argv, &args);
    if (status != PELLOR_CONTINUE)
        return status;
    if (!args.host.empty()) {
        (void)LookupCommand(args.host.c_str());
        std::fflush(stdout);
        return 0;
    }
    PrintHostEntry(stdout, "Default Server:", &default_server);
    std::fputs("> ", stdout);
    std::fflush(stdout);
    // The dialog front end, where it is built, takes over here when a
    // graphical display is available and -t was not given; this build has
    // the terminal only.
    return run_terminal(stdin);
}
