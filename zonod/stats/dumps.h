// The files the control channel asks for: the statistics report
// (need_stats) and the database dump (need_dump); and the boot time that
// the report measures from.
#pragma once

// Appends the statistics report to the statistics file.
void ns_stats();

// Writes the database dump.
void doadump();

// Records the boot time (and the statistics reset time) as now.
void set_boot_time();
