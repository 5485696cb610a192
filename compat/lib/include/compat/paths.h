// The fixed file locations of the system, derived from the Windows
// directory, the system directory and the temporary directory.
//
// On Linux: the Windows directory is $windir when set, else the build-time
// default; the system directory is <windir>/SYSTEM32/ unless
// $ZONOD_SYSTEM_DIR says otherwise; the temporary directory is $TMPDIR,
// $TEMP, $TMP or /tmp.  Every directory text ends in "/".
#pragma once

#include <cstddef>

inline constexpr int PATH_TEXT_MAX = 260;  // 259 characters and the NUL

// Server paths, filled by setup_paths().
extern char path_tmpdir[PATH_TEXT_MAX];     // temporary directory, ends in "/"
extern char path_sysdir[PATH_TEXT_MAX];     // system directory, ends in "/"
extern char path_boot[PATH_TEXT_MAX];       // ZONOD.BOOT, else ZONOD.INI
extern char path_pidfile[PATH_TEXT_MAX];    // ZONOD.PID
extern char path_xfer[PATH_TEXT_MAX];       // the transfer agent program
extern char path_debug[PATH_TEXT_MAX];      // ZONOD.RUN
extern char path_dumpfile[PATH_TEXT_MAX];   // ZONDUMP.DB
extern char path_statsfile[PATH_TEXT_MAX];  // ZONOD.STS
extern char path_xfertrace[PATH_TEXT_MAX];  // XFER.TRC
extern char path_xferddt[PATH_TEXT_MAX];    // XFER.DDT

// Resolver and name-service paths, filled on first use.  For the hosts,
// networks, services and protocols files the system's own file
// (/etc/hosts, /etc/networks, /etc/services, /etc/protocols) is used when
// the file under the Windows directory does not exist.
extern char path_hosts[PATH_TEXT_MAX];
extern char path_networks[PATH_TEXT_MAX];
extern char path_resconf[PATH_TEXT_MAX];
extern char path_protocols[PATH_TEXT_MAX];
extern char path_services[PATH_TEXT_MAX];

void setup_paths();
void setup_compat_paths();
void setup_service_paths();

// Expands every %NAME% in src from the environment into dst (size dstsiz).
// Returns the length written, or 0 on failure (result too long: errno is
// set to ENAMETOOLONG).  An unknown %NAME% is left as it stands.
// %windir% is the Windows directory as get_windows_dir() gives it, without
// its final "/" (so the build default applies when $windir is unset).
[[nodiscard]] size_t expand_env_strings(const char* src, char* dst, size_t dstsiz);

// The base directories (each ending in "/"); 0 on failure.
[[nodiscard]] size_t get_windows_dir(char* dst, size_t dstsiz);
[[nodiscard]] size_t get_system_dir(char* dst, size_t dstsiz);
[[nodiscard]] size_t get_temp_dir(char* dst, size_t dstsiz);
