// Names that came from the network, made safe for a log line (their
// presentation form, compat/log_safe.h), and the once-per-ten-minutes rule
// for complaints that a peer can repeat.  Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct datum;

// The presentation form of name (compat's log_name: every octet outside
// printable ASCII as \DDD, "." for the root) in one of 8 rotating buffers of
// this routine, so that one log line may hold several.  Every name of the
// resolve room's log lines goes through it.
const char* resolve_net_name(const char* name);

// True when a log line of this kind about key may be written now: at most
// one per ten minutes for each pair (complained_recently, complain.h).
// kind is a constant text of the caller's, compared by identity; key the
// sender's address or the text_hash of a name.  Every log line that a
// response or a client's query can make repeat goes through it (or through
// complained_recently directly), so that no peer can flood the log; those
// lines are written with syslog_remote, whose rate limit bounds bursts.
bool resolve_log_once(uintptr_t key, const char* kind);

// Where a record was learnt, for a complaint about it: the address of the
// server that supplied it (written into buf), else the origin of its zone;
// null when neither is known.
const char* resolve_learnt_from(const datum* dp, char* buf, size_t size);
