// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdint>

#include "report/report.h"

// The end-of-run summary on standard error, for a person: the totals, then
// each client (its MAC address, else its IP address) with what DHCP told it
// and its transfers in the order they began, a run of the same outcome for
// the same name rolled into one line; then the hints. Shown when standard
// error is a terminal, or as --summary asks.

// `failures`: always, and only the clients and lines not complete.
enum class summary_when { automatic, always, never, failures };

// From --summary's argument (null: always); false when it is none of
// "auto", "always", "never" and "failures".
bool summary_parse(const char *argument, summary_when &when);

// Decides, once the command line is read, whether the summary is shown.
void summary_set(summary_when when);
bool summary_enabled();

// Each transfer as it is told.
void summary_transfer(const transfer_report_t &t);

// The summary itself, at the end of the run.
void summary_print();
