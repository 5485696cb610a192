// Set-up shared by the harnesses that run the zone loader: a scratch folder
// that serves as the system directory, whose log file is /dev/null (so a
// long run writes no log), removed when the process ends; the input as a
// stream read from memory; and the release of the whole database after each
// input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db.h"
#include "zone.h"

namespace fuzz_setup {

// Owns the scratch folder; removes it with everything in it at exit.
struct scratch_folder {
    std::string path;
    ~scratch_folder()
    {
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

}  // namespace fuzz_setup

// The scratch folder "/tmp/<name>-XXXXXX", made on the first call (the same
// path on every later one); aborts when it cannot be made.
inline const std::string& fuzz_scratch_dir(const char* name)
{
    static fuzz_setup::scratch_folder folder;
    if (folder.path.empty()) {
        std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            abort();
        folder.path = tmpl;
        if (symlink("/dev/null", (folder.path + "/zonod95.log").c_str()) != 0)
            abort();
        setenv("ZONOD_SYSTEM_DIR", (folder.path + "/").c_str(), 1);
    }
    return folder.path;
}

// The input as a stream to read (fclose it), or null.  An empty input is
// an empty stream (fmemopen takes no empty buffer: one byte, already read).
inline FILE* fuzz_memory_stream(const uint8_t* data, size_t size)
{
    static char one = '\0';
    if (size == 0) {
        FILE* fp = fmemopen(&one, 1, "r");
        if (fp != nullptr && std::fgetc(fp) == EOF) {
            std::fclose(fp);
            return nullptr;
        }
        return fp;
    }
    return fmemopen(const_cast<uint8_t*>(data), size, "r");
}

// Fresh trees and zone table with one zone "fuzz.test" of class IN and the
// given type; its slot.  Aborts when the table cannot be made.
inline int fuzz_one_zone(uint8_t type)
{
    main_table = savehash(nullptr);
    hint_table = savehash(nullptr);
    if (zone_table_init() != 0)
        abort();
    int z = zone_new_slot();
    zones[z].z_origin = savestr("fuzz.test");
    zones[z].z_type = type;
    zones[z].z_class = 1;
    return z;
}

// Frees both trees and the zone table.
inline void fuzz_free_database()
{
    db_free_tree(main_table);
    db_free_tree(hint_table);
    main_table = nullptr;
    hint_table = nullptr;
    zone_table_free();
}
