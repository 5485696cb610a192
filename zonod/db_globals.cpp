// Process-wide globals the database shares with the main loop: the current
// time, the sender of the response being processed and the request flags.
#include "db.h"
#include "ns_flags.h"

struct timeval tt;
uint32_t db_sender_addr;
uint16_t db_sender_port;

volatile sig_atomic_t need_stop;
volatile sig_atomic_t need_reload;
volatile sig_atomic_t need_dump;
volatile sig_atomic_t need_stats;
volatile sig_atomic_t need_maint;
volatile sig_atomic_t need_loadxfer;
