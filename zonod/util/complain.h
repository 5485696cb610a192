// Complaint suppression: a repeated complaint is logged at most once per
// 600 seconds per pair of tags.  Tags are opaque values compared by
// identity, never by text: an IPv4 address as a number, the hash of a text
// (text_hash, db.h), or the address of a text object (a constant complaint
// text).  Main thread only.
#pragma once

#include <cstdint>

// At most this many pairs are remembered: while the table is full, every
// new pair counts as complained about (the complaint is suppressed), so
// senders that vary what they send grow neither the table nor the log.
inline constexpr int COMPLAINTS_MAX = 1000;

// Nonzero when the pair (a, b) was registered within the last 600 seconds,
// or when COMPLAINTS_MAX pairs are registered; otherwise registers it
// (until now + 600) and returns 0.  Entries whose time has passed are
// dropped on every call.
int complained_recently(uintptr_t a, uintptr_t b);

// Pairs remembered now (tests).
int complaints_held();

// Forgets every pair (tests).
void complaints_clear();
