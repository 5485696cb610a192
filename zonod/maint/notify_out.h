// NOTIFY sent: when a zone this server holds with authority gets a new
// serial (a load, a reload, a transfer), its secondaries are told at once
// (RFC 1996): the also-notify targets of the zone and, with "notify yes",
// the hosts of its NS records other than this server.
//
// Threads.  notify_changed_zones runs on the main thread: it reads the zone
// table and the tree and hands one message per target to the sender.  The
// sender thread owns its socket and its queue (under the notify lock): it
// sends each message, resends it after 1, 2, 4 and 8 seconds until the
// target answers, and gives up after NOTIFY_TRIES sends.  No send waits on
// a target: the thread waits for answers and due times with poll.
#pragma once

#include <cstdint>

#include "resolver/netaddr.h"
#include "resolver/tsig.h"

inline constexpr int NOTIFY_TRIES = 5;             // sends of one message at most
inline constexpr int NOTIFY_QUEUE_MAX = 4096;      // messages waiting for an answer
inline constexpr int NOTIFY_FIRST_WAIT_MS = 1000;  // before the first resend; doubles
// Bytes a message keeps for its TSIG record (key name, algorithm, MAC).
inline constexpr int NOTIFY_TSIG_ROOM = DNS_NAME_WIRE_MAX + 64 + 16 + TSIG_MAC_MAX + 16;

// Announces every zone whose serial differs from the one it last announced
// (primary zones and secondary zones with a copy in use).  Main thread.
void notify_changed_zones();

// Queues one NOTIFY of the zone (text name, class) with serial for the
// target; a message of the same zone for the same target still waiting is
// replaced.  With a key (the zone's notify-key) the message is signed and
// only an answer signed with the key over its MAC counts.  False when the queue is full or the sender cannot start
// (logged).  Main thread.
bool notify_send(const char* zone, int cls, uint32_t serial, const net_endpoint& target,
                 const tsig_key* key = nullptr);

// For tests: messages waiting for an answer.
int notify_pending();
