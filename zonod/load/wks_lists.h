// The service and protocol lists of WKS records.  Main thread.
#pragma once

// Reads every entry of the services and protocols files into the two lists
// (start-up; a second call re-reads them).  Until then the first lookup
// reads them.
void load_service_lists();
// Frees both lists.
void load_free_service_lists();
// Protocol number of name (ignoring case; the entry moves to the front), or
// -1 when not listed.
int load_protocolnumber(const char* name);
// Port (host order) of the service name for the protocol proto (both
// ignoring case; the entry moves to the front), a decimal number > 0 when
// not listed, or -1.
int load_servicenumber(const char* name, const char* proto);
