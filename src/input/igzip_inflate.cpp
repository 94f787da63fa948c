// SPDX-License-Identifier: BSD-2-Clause
#include "input/igzip_inflate.h"

#ifdef TFTPCARVE_HAVE_ISAL

#include <dlfcn.h>
#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <memory>

#include "input/loaded_library.h"

namespace {

struct igzip_library {
  bool loaded = false;
  decltype(&isal_inflate_init) init;
  decltype(&isal_inflate_reset) reset;
  decltype(&isal_inflate) inflate;
};

// Leaves `loaded` false when libisal.so.2 cannot be opened or lacks any of the three functions, so
// callers fall back to libarchive.
igzip_library load() {
  igzip_library l;
  void *so = dlopen("libisal.so.2", RTLD_NOW | RTLD_LOCAL);
  if (so == nullptr) return l;
  l.loaded = find_function(so, "isal_inflate_init", l.init) && find_function(so, "isal_inflate_reset", l.reset) &&
             find_function(so, "isal_inflate", l.inflate);
  return l;
}

// The first call loads the library and later calls reuse that one result.
const igzip_library &lib() {
  static const igzip_library loaded = load();
  return loaded;
}

// Compressed bytes read at a time: large reads keep the inflating thread
// ahead of the reader.
constexpr std::size_t IN_CHUNK = 1 << 20;

}  // namespace

bool igzip_available() { return lib().loaded; }

void igzip_decompress(std::FILE *compressed, const plain_out &out) {
  const igzip_library &l = lib();
  const auto state = std::make_unique<inflate_state>();
  const std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[IN_CHUNK]);
  l.init(state.get());
  // Makes igzip read a gzip header and check the gzip trailer rather than inflate raw deflate
  // data.
  state->crc_flag = ISAL_GZIP;
  bool at_end = false;
  for (;;) {
    if (state->avail_in == 0 && !at_end) {
      const std::size_t got = std::fread(in.get(), 1, IN_CHUNK, compressed);
      // A short read (say 300 KiB of a 1 MiB chunk) marks the end of the file, so fread is not
      // called again.
      at_end = got < IN_CHUNK;
      state->next_in = in.get();
      state->avail_in = static_cast<std::uint32_t>(got);
    }
    std::size_t room = 0;
    std::uint8_t *plain = out.room(out.self, room);
    // A null room means the reader has gone away.
    if (plain == nullptr) return;
    state->next_out = plain;
    state->avail_out = static_cast<std::uint32_t>(room);
    const int result = l.inflate(state.get());
    // Bytes made this call are handed on even when inflation then fails, so output ends exactly
    // where the stream breaks.
    const std::size_t made = room - state->avail_out;
    if (made != 0 && !out.hand_on(out.self, made)) return;
    if (result < 0) return;  // not inflatable, or a wrong checksum
    if (state->block_state == ISAL_BLOCK_FINISH) {
      // The next member, if the stream holds one.
      if (state->avail_in == 0 && at_end) return;
      // The unread input is saved around the reset, so the next member starts from bytes already
      // read.
      std::uint8_t *next = state->next_in;
      const std::uint32_t left = state->avail_in;
      l.reset(state.get());
      state->crc_flag = ISAL_GZIP;
      state->next_in = next;
      state->avail_in = left;
      continue;
    }
    // Nothing more to read, and nothing more made: a stream cut short.
    if (state->avail_in == 0 && at_end && made == 0) return;
  }
}

#else

bool igzip_available() { return false; }

void igzip_decompress(std::FILE *, const plain_out &) {}

#endif
