// SPDX-License-Identifier: BSD-2-Clause
#include "tftp/settings.h"

namespace {

// Value-initialised, so every setting reads off before tftp_set_up is called.
tftp_settings_t current;

}  // namespace

void tftp_set_up(const tftp_settings_t &settings) { current = settings; }

const tftp_settings_t &tftp_settings() { return current; }
