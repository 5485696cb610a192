// Names that came from the network, made safe for a log line: every byte
// outside printable ASCII (and the backslash itself, unless it already
// escapes) becomes \DDD, so that no control character or line break from a
// peer reaches the log.  Each call of the response path's log lines goes
// through log_name.  Main thread only.
#pragma once

#include <cstdint>

// The presentation form of name in one of 8 rotating buffers of this
// routine (so a log line may hold several); "." for the root.  The text is
// cut when it would exceed 4 * 1024 bytes.
const char* log_name(const char* name);

// True when a log line of this kind about key may be written now: at most
// one per ten minutes for each pair (complained_recently, complain.h).
// kind is a constant text of the caller's, compared by identity; key the
// sender's address or the text_hash of a name.  Every log line that a
// response or a client's query can make repeat goes through it (or through
// complained_recently directly), so that no peer can flood the log.
bool log_once(uintptr_t key, const char* kind);
