// The terminal interactive mode of pellorgui.
#pragma once

#include <cstdio>

// Reads Query lines from in until its end or "exit", runs each through the
// engine's handlers and prompts with "> " after each.  Returns the exit
// status (0).
int run_terminal(FILE* in);
