// The switch to an unprivileged user (-u USER): after the sockets are bound
// and before any zone is read.
#pragma once

#include <sys/types.h>

inline constexpr int RUN_USER_NAME_MAX = 64;

struct run_user {
    char ru_name[RUN_USER_NAME_MAX];
    uid_t ru_uid;
    gid_t ru_gid;
};

// Looks the user up in the password database.  0, or -1 when there is no
// such user (errno 0) or the lookup failed (errno set).
int run_user_lookup(const char* name, run_user* u);

// Becomes that user: its group, its supplementary groups, then the user
// itself, for real, effective and saved ids.  When the process starts as
// root, it keeps CAP_NET_BIND_SERVICE alone (so that a rescan of the
// interfaces can still bind the port of a new address); every other
// capability is gone, from the bounding set as well, and no program it
// runs can gain privileges (no_new_privs).  0, or -1 with errno when any
// step failed, in which case the server must not go on.
int run_user_switch(const run_user& u);
