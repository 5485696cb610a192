// The loader's state for one file being read, shared by the file reader
// (master_file.cpp) and the record-data parsers (rdata_text.cpp).  Internal
// to room load.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "check_names.h"
#include "db.h"
#include "master_file.h"
#include "resolver/wire.h"
#include "words.h"
#include "zone.h"

inline constexpr int NAME_MAX_TEXT = DNS_NAME_TEXT_MAX;  // 1025, NUL included
inline constexpr int RDATA_MAX = 8192;                   // any stored record
inline constexpr int SIGTEXT_MAX = 8192;                 // base64 text of SIG / KEY
inline constexpr int LOC_TEXT_IN_MAX = 2048;             // LOC text read
inline constexpr uint32_t TTL_MAX = 2147483647u;
inline constexpr int MAX_SIG_LEN = 320;   // RSA signature bytes, exclusive
inline constexpr int MAX_KEY_PART = 319;  // RSA exponent / modulus bytes
inline constexpr int MIN_MODULUS = 64;

// The internal form being built: bounded, with a sticky overflow.
struct rdbuf {
    uint8_t b[RDATA_MAX];
    int n = 0;
    bool over = false;

    bool room(int k)
    {
        if (over || k > RDATA_MAX - n) {
            over = true;
            return false;
        }
        return true;
    }
    void u8(unsigned v)
    {
        if (room(1))
            b[n++] = uint8_t(v);
    }
    void u16(unsigned v)
    {
        if (room(2)) {
            put_u16(uint16_t(v), b + n);
            n += 2;
        }
    }
    void u32(uint32_t v)
    {
        if (room(4)) {
            put_u32(v, b + n);
            n += 4;
        }
    }
    void bytes(const void* p, int k)
    {
        if (k > 0 && room(k)) {
            std::memcpy(b + n, p, size_t(k));
            n += k;
        }
    }
    void text(const char* s) { bytes(s, int(std::strlen(s)) + 1); }
    void str(const char* s, int len)
    {
        u8(unsigned(len));
        bytes(s, len);
    }
};

// What one zone's load keeps across its top-level file and every include:
// the counts of the end-of-zone checks, the zone level, and the chain of
// files being read (to refuse an include cycle, which would otherwise
// multiply the work at every level).  Made by db_load for the top-level
// file; includes add to it.
struct zone_counts {
    int soa = 0;
    int ns_top = 0;
    int stored = 0;
    int clev = 0;
    int depth = 0;        // nesting of files being read
    char fail[160] = "";  // why the last file could not be read
    struct {
        dev_t dev;
        ino_t ino;
    } open_chain[LOAD_INCLUDE_DEPTH + 1] = {};
};

// State of one file being read, with the work areas of its records (kept
// here rather than on the stack: files nest through $INCLUDE).
struct load_file {
    text_file tf;  // the stream and its line counter
    const char* filename = nullptr;
    zoneinfo* zp = nullptr;
    int zone = 0;
    zone_counts* counts = nullptr;  // of the zone being loaded
    char origin[NAME_MAX_TEXT] = "";
    char owner[NAME_MAX_TEXT] = "";
    int cls = C_IN;
    int transport = primary_trans;
    unsigned dataflags = 0;
    int updflags = UPD_NODATA;
    bool hints = false;  // records go to hint_table
    time_t ftime = 0;
    int errs = 0;
    int group = 0;             // multi-line group of the current record
    uint32_t default_ttl = 0;  // $TTL: the TTL of records that give none
    bool have_default_ttl = false;
    load_sink sink = nullptr;  // db_load_records: where the records go instead
    void* sink_arg = nullptr;
    char errtext[LOAD_WORD_MAX + 64] = "";  // what the format error names

    char line_word[LOAD_WORD_MAX];  // the word after a record's owner
    char field[LOAD_WORD_MAX];      // a character-string or other long field
    char text[SIGTEXT_MAX];         // joined rest of a record (base64, LOC)
    uint8_t bin[SIGTEXT_MAX];       // decoded base64 (signature, key)
    rdbuf rd;                       // the internal form being built
};

// The current time in seconds.
time_t load_now_secs();

// Sets the text the format error message names.
void load_set_err(load_file& lf, const char* text);
// Sets it to "bad name \"<name>\"".
void load_set_bad_name(load_file& lf, const char* name);

// Counts an error of the file at the current line and reports it (the
// log line is the caller's).
void load_count_error(load_file& lf, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reads the next word of the record (groups allowed).
int load_rword(load_file& lf, char* buf, size_t size, int preserve);

// Reads the RDATA of one record of type into rd; a SIG may shorten the TTL
// (*ttl, *have_ttl).  0, or -1 with errtext set.
int load_read_rdata(load_file& lf, int type, uint32_t* ttl, bool* have_ttl, rdbuf& rd);
