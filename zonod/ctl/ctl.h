// The control channel: the thread that polls the control mailslot and
// turns its requests into request flags.
#pragma once

// Starts the control thread: 0, or -1 when it cannot be started (the
// caller logs "_beginthread: (corvik thread) %m" and ends the server).
int start_control_thread();
