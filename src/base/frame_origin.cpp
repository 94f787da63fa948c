// SPDX-License-Identifier: BSD-2-Clause
#include "base/frame_origin.h"

frame_origin_t frame_origin;
