// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "input/capture_loop.h"
#include "input/frame.h"
#include "input/pcapng_reader.h"

// A pcapng capture whose interfaces differ in link type, which libpcap
// refuses to read: read by blocks (pcapng_reader.h), each frame with the
// link type, time and snap length of its own interface, filtered by the
// program compiled for its link type and taken by that type's handler.
//
// Each link type is announced once, as a single capture's is ("reading
// from file NAME, using datalink type N"), when its first interface is
// described and the reading has begun (start()).
//
// A capture on several interfaces at once writes each interface's frames
// in runs, as they come from its buffer, not in the order they came: a
// read on one interface may be whole in the file before its copy on the
// other begins, and would be taken for two transfers. From a file, the
// frames are handed in the order of their capture times within
// REORDER_WINDOW_US of the latest one read (and REORDER_MAX_BYTES held);
// from a pipe they are handed as they come, since holding them back would
// hold back live output.

// The link type libpcap hands for a link type as a file states it: the
// handlers are picked by the former.
int link_type_read_as(int file_link_type);

// The longest frame libpcap hands, which the frame path is built for.
inline constexpr std::uint32_t MAX_HANDED_FRAME = 262144;

// How far behind the latest frame read a frame may come in the file and
// still be put in its place: the runs of real captures lag by a fraction
// of a second.
inline constexpr std::int64_t REORDER_WINDOW_US = 2000000;
inline constexpr std::size_t REORDER_MAX_BYTES = 64u << 20;

class block_capture {
 public:
  // Reads `stream` from its current place, where a Section Header Block
  // must begin; closes it when it goes, unless it is standard input.
  explicit block_capture(std::FILE *stream);
  ~block_capture();
  block_capture(const block_capture &) = delete;
  block_capture &operator=(const block_capture &) = delete;

  // The stream read: a regular file has a size to read a share of.
  std::FILE *stream() const { return stream_; }

  // The reading begins: link types are announced from now on as `name`'s,
  // the ones described so far at once, and each gets `filter_text`
  // compiled for it. `announced` (-1: none) was announced already.
  void start(const char *name, const char *filter_text, int announced = -1);
  // The input's place in the run's list, for the frames' paths; before
  // start().
  void set_input(std::uint32_t input) { input_ = input; }
  // The number of the frame handed last in its file, from 1, in the file's
  // order whatever the order frames are handed in.
  std::uint64_t frame_number() const { return number_; }

  // The next frame: 1 (`header`, `data` and `path` set, valid until the
  // next call; `path` null before start()), 0 at the end, -1 when the
  // capture cannot be read further (error() says why). No frame is longer
  // than libpcap hands (MAX_HANDED_FRAME): the bytes past it are left out,
  // as a snap length would leave them.
  int next(const pcap_pkthdr *&header, const u_char *&data, const frame_path *&path);
  const char *error() const { return reader_.error(); }

  // How many link types the interfaces described so far have, every
  // section counted.
  std::size_t link_types_seen() const { return seen_.size(); }

  // The frame the last next() gave (when it gave one) comes again from the
  // next call.
  void hold_frame(int got) { held_ = got == 1; }

  // From now on the frames are handed in the order of their capture times
  // (within the window): for a file, not a pipe.
  void put_in_time_order() { reorder_ = true; }

 private:
  struct link_entry {
    int link_type = 0;
    bool announced = false;
    compiled_filter filter;
    frame_path path;
  };

  // A frame read and held back until its turn.
  struct waiting_frame {
    std::int64_t time_us;
    std::uint64_t order;  // its number in the file: frames of the same time keep its order
    pcap_pkthdr header;
    int link_type;
    std::vector<u_char> bytes;
  };
  static bool later(const waiting_frame &a, const waiting_frame &b) {
    return a.time_us != b.time_us ? a.time_us > b.time_us : a.order > b.order;
  }

  void note_interface(int link_type);
  void announce(link_entry &entry);
  link_entry *entry_of(int link_type);
  int read_frame();
  int next_in_time_order();

  std::FILE *stream_;
  pcapng_reader reader_;
  pcapng_frame frame_;
  pcap_pkthdr header_{};
  std::vector<int> seen_;
  std::vector<std::unique_ptr<link_entry>> entries_;
  const char *name_ = nullptr;
  const char *filter_text_ = nullptr;
  bool held_ = false;
  int link_type_ = 0;  // of the frame handed
  bool reorder_ = false;
  std::vector<waiting_frame> waiting_;  // a heap, earliest on top
  std::size_t waiting_bytes_ = 0;
  std::int64_t latest_us_ = 0;
  std::uint64_t read_ = 0;     // frames read from the file
  std::uint64_t number_ = 0;   // the number of the frame handed
  std::uint32_t input_ = 0;
  int ended_ = 1;  // what the reader said at the end (1: not yet)
  waiting_frame handed_{};
};

// Whether the pcapng stream `stream` read so far holds interfaces of more
// than one link type before its first frame: reads it with a reader of its
// own up to that frame (or its end).
bool differs_in_link_type(std::FILE *stream);

// Reads the regular file behind `stream` (at its start) by blocks after
// libpcap failed on it having read `frames_read` frames: the capture
// positioned after those frames (not started), when its interfaces up to the
// failure differ in link type (what libpcap cannot read); null when they do
// not, and `stream` is then closed.
std::unique_ptr<block_capture> resume_by_blocks(std::FILE *stream, std::uint64_t frames_read);

// Reads a started block capture to its end, as read_capture reads a handle.
// Returns 0, or 1 when it could not be read to its end (said).
int read_block_capture(block_capture &capture, bool live);
