// NOT BUILT YET: the flush of the query table on reload.  Until recursion
// is built there is no query table, so there is nothing to drop.  Whoever
// builds the query table replaces this file with the real qpurge (declared
// in maint/maint_handoff.h).
void qpurge();

void qpurge()
{
}
