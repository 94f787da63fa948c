// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <dlfcn.h>

// A function of a library loaded with dlopen, by its name: false when the
// library has none of that name.
template <class Function>
bool find_function(void *library, const char *name, Function &to) {
  to = reinterpret_cast<Function>(dlsym(library, name));
  return to != nullptr;
}
