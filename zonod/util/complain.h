// Complaint suppression: a repeated complaint is logged at most once per
// 600 seconds per pair of tags.  Tags are opaque values compared by
// identity, never by text: an IPv4 address as a number, the hash of a text
// (text_hash, db.h), or the address of a text object (a constant complaint
// text).  The table holds at most COMPLAINTS_MAX pairs: when peers make it
// full, the oldest pair is forgotten first.  Main thread only.
#pragma once

#include <cstdint>

inline constexpr int COMPLAINT_SECONDS = 600;  // how long a pair is remembered
inline constexpr int COMPLAINTS_MAX = 1024;    // pairs remembered at once

// Nonzero when the pair (a, b) was registered within the last 600 seconds;
// otherwise registers it (until now + 600) and returns 0.  Entries whose
// time has passed are dropped on every call.
int complained_recently(uintptr_t a, uintptr_t b);

// Pairs remembered now (tests).
int complaints_held();

// Forgets every pair (tests).
void complaints_clear();
