// A stream file that closes itself.
#pragma once

#include <cstdio>
#include <memory>

struct file_closer {
    void operator()(FILE* fp) const { std::fclose(fp); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;
