// SPDX-License-Identifier: BSD-2-Clause
// A stream read once is looked at and then read whole: what the look read
// comes again, then the rest, byte for byte, from a pipe as from a file,
// and a look that would keep more than its bound reads an end there
// without losing a byte of the replay.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "input/replay_stream.h"

namespace {

std::vector<unsigned char> pattern_bytes(std::size_t n) {
  std::vector<unsigned char> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + i / 251);
  return b;
}

std::vector<unsigned char> read_all(std::FILE *stream) {
  std::vector<unsigned char> got;
  unsigned char piece[3000];
  std::size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, stream)) > 0) got.insert(got.end(), piece, piece + n);
  return got;
}

// What the look read, and how far.
std::size_t looked_at = 0;
std::size_t look_wants = 0;
bool look(std::FILE *stream) {
  std::vector<unsigned char> into(look_wants);
  looked_at = std::fread(into.data(), 1, into.size(), stream);
  return looked_at > 0;
}

TEST(ReplayStream, GivesWhatTheLookReadThenTheRest) {
  const auto content = pattern_bytes(REPLAY_KEPT_MAX + 100000);
  struct replay_case {
    const char *name;
    std::size_t size;
    std::size_t look_wants;
    std::size_t looked;
  };
  const std::vector<replay_case> cases = {
      {"a few bytes", 100000, 12, 12},
      {"all of it and past its end", 5000, 6000, 5000},
      {"nothing", 5000, 0, 0},
      {"past the bound", content.size(), REPLAY_KEPT_MAX + 50, REPLAY_KEPT_MAX},
  };
  for (const replay_case &c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Written from a thread of its own: more than a pipe holds.
    std::thread writer([&] {
      std::size_t at = 0;
      while (at < c.size) {
        const ssize_t n = write(fds[1], content.data() + at, c.size - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(fds[1]);
    });
    std::FILE *source = fdopen(fds[0], "rb");
    ASSERT_NE(source, nullptr);
    look_wants = c.look_wants;
    bool looked = false;
    std::FILE *replay = look_then_replay(source, look, looked);
    ASSERT_NE(replay, nullptr) << c.name;
    EXPECT_EQ(looked_at, c.looked) << c.name;
    EXPECT_EQ(looked, c.looked > 0) << c.name;
    const auto got = read_all(replay);
    writer.join();
    std::fclose(replay);
    EXPECT_TRUE(got == std::vector<unsigned char>(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(c.size)))
        << c.name << ": " << got.size() << " bytes of " << c.size;
  }
}

}  // namespace
