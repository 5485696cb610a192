// What zone maintenance hands to the rooms above it (room resolve defines
// it; maint cannot include resolve's headers, so it is only declared here
// and CMake links resolve after maint: CALLS_UP in zonod/CMakeLists.txt).
#pragma once

// Drops every entry of the query table (the server's own outstanding
// upstream queries and the requests waiting on them).  Called by reload
// before the boot file is read again.  Main thread.
void qpurge();
