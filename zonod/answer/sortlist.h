// The sort list applied to answers: in an answer with several addresses,
// one on the client's network (or else on the first network of the list
// that has one) takes the place of the first address.  Answering uses it
// for its own data, response processing (room resolve) for answers built
// from the cache.  Main thread, or an answering thread for its own answer.
#pragma once

#include <cstdint>

struct netinfo;

// Looks for an address record of network ntp among the count answer
// records at cp (the message ends at eom) and moves the first one found to
// the place of the first address.  1 when it stopped (moved, found in
// place, or malformed records), 0 when no address of the network is there.
int sort_rr(uint8_t* cp, int count, const netinfo* ntp, uint8_t* eom);

// Reorders the ancount answer records that start at ans (the message ends
// at eom) for a client on the local network net.
void sort_response(uint8_t* ans, int ancount, const netinfo* net, uint8_t* eom);
