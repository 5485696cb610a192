// NOT BUILT YET: the control channel.  Until it is, no control thread runs
// (the server still stops on SIGTERM).  Whoever
// builds the control channel replaces this file with the real
// start_control_thread.
#include "compat/syslog.h"
#include "ctl.h"

int start_control_thread()
{
    syslog(LOG_DEBUG, "start_control_thread: control channel not built yet");
    return 0;
}
