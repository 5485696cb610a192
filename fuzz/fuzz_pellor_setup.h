// Set-up shared by the lookup tool's harnesses: the resolver state read once
// (no configuration file) and the tool's output sent to /dev/null.
#pragma once

#include <cstdio>

#include "pellor.h"
#include "resolver/res.h"

// The stream for the tool's output, with the resolver set up on the first
// call; null when /dev/null cannot be opened.
inline FILE* fuzz_pellor_sink()
{
    static FILE* sink = std::fopen("/dev/null", "w");
    static bool ready = false;
    if (!ready) {
        resolver_init_file(nullptr);
        ready = true;
    }
    return sink;
}
