// SPDX-License-Identifier: BSD-2-Clause
#include "input/block_capture.h"

#include <algorithm>

#include "base/log.h"
#include "input/pcap_handle.h"

namespace {

// The link type that pcap files and pcapng state for raw IP, which libpcap
// hands as DLT_RAW.
constexpr int LINKTYPE_RAW = 101;

// The snap length a program is compiled for: libpcap's largest.
constexpr int COMPILE_SNAPLEN = static_cast<int>(MAX_HANDED_FRAME);

constexpr const char *ANNOUNCE = "reading from file %s, using datalink type %d\n";

bool host_is_big_endian() { return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__; }

}  // namespace

int link_type_read_as(int file_link_type) { return file_link_type == LINKTYPE_RAW ? DLT_RAW : file_link_type; }

block_capture::block_capture(std::FILE *stream) : stream_(stream), reader_(stream) {}

block_capture::~block_capture() {
  if (stream_ != stdin) std::fclose(stream_);
}

void block_capture::start(const char *name, const char *filter_text, int announced) {
  name_ = name;
  filter_text_ = filter_text;
  for (const int link_type : seen_) {
    link_entry *entry = entry_of(link_type);
    if (link_type == announced) entry->announced = true;
    else announce(*entry);
  }
}

// The entry of a link type, made (its filter compiled) when first asked
// for once the reading has begun.
block_capture::link_entry *block_capture::entry_of(int link_type) {
  for (const auto &entry : entries_)
    if (entry->link_type == link_type) return entry.get();
  auto entry = std::make_unique<link_entry>();
  entry->link_type = link_type;
  const pcap_handle dead(pcap_open_dead(link_type, COMPILE_SNAPLEN));
  if (!dead) log_error(2, "unable to compile pcap filter %s: no memory", filter_text_);
  // A BSD loopback family is compared in the section's byte order.
  const bool swapped = reader_.big_endian() != host_is_big_endian();
  entry->path = compile_frame_path(dead.get(), link_type, swapped, filter_text_, entry->filter);
  entry->path.input = input_;
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

void block_capture::announce(link_entry &entry) {
  if (entry.announced) return;
  entry.announced = true;
  announce_link_type(ANNOUNCE, name_, entry.link_type);
}

void block_capture::note_interface(int link_type) {
  if (std::find(seen_.begin(), seen_.end(), link_type) == seen_.end()) seen_.push_back(link_type);
  if (name_ != nullptr) announce(*entry_of(link_type));
}

// The next frame of the file, in header_ and frame_: what next() says.
int block_capture::read_frame() {
  for (;;) {
    const pcapng_item item = reader_.next(frame_);
    if (item == pcapng_item::end) return 0;
    if (item == pcapng_item::error) return -1;
    if (item == pcapng_item::interface) {
      note_interface(link_type_read_as(reader_.interfaces().back().link_type));
      continue;
    }
    header_.ts.tv_sec = static_cast<time_t>(frame_.seconds);
    header_.ts.tv_usec = static_cast<suseconds_t>(frame_.microseconds);
    header_.caplen = static_cast<bpf_u_int32>(std::min<std::size_t>(frame_.data.size(), MAX_HANDED_FRAME));
    header_.len = frame_.len;
    link_type_ = link_type_read_as(frame_.link_type);
    number_ = ++read_;
    return 1;
  }
}

// Reads ahead until the earliest frame held is further behind the latest
// read than the window (or too much is held, or the file has ended), and
// hands it.
int block_capture::next_in_time_order() {
  for (;;) {
    const bool due = !waiting_.empty() && (ended_ != 1 || waiting_bytes_ > REORDER_MAX_BYTES ||
                                           latest_us_ - waiting_.front().time_us > REORDER_WINDOW_US);
    if (due) {
      std::pop_heap(waiting_.begin(), waiting_.end(), later);
      handed_ = std::move(waiting_.back());
      waiting_.pop_back();
      waiting_bytes_ -= sizeof handed_ + handed_.bytes.size();
      header_ = handed_.header;
      link_type_ = handed_.link_type;
      number_ = handed_.order;
      return 1;
    }
    if (ended_ != 1) return ended_;
    const int got = read_frame();
    if (got != 1) {
      ended_ = got;
      continue;
    }
    const std::int64_t time_us = capture_time_us(header_);
    latest_us_ = std::max(latest_us_, time_us);
    waiting_.push_back({time_us, number_, header_, link_type_,
                        std::vector<u_char>(frame_.data.begin(), frame_.data.begin() + header_.caplen)});
    // Each frame's own record counts too: small frames are most of them.
    waiting_bytes_ += sizeof(waiting_frame) + header_.caplen;
    std::push_heap(waiting_.begin(), waiting_.end(), later);
  }
}

int block_capture::next(const pcap_pkthdr *&header, const u_char *&data, const frame_path *&path) {
  int got = 1;
  if (held_) {
    held_ = false;
    data = frame_.data.data();
  } else if (reorder_) {
    got = next_in_time_order();
    data = handed_.bytes.data();
  } else {
    got = read_frame();
    data = frame_.data.data();
  }
  if (got != 1) return got;
  header = &header_;
  path = name_ != nullptr ? &entry_of(link_type_)->path : nullptr;
  return 1;
}

bool differs_in_link_type(std::FILE *stream) {
  pcapng_reader reader(stream);
  pcapng_frame frame;
  std::vector<int> seen;
  while (reader.next(frame) == pcapng_item::interface) {
    const int link_type = link_type_read_as(reader.interfaces().back().link_type);
    if (std::find(seen.begin(), seen.end(), link_type) == seen.end()) seen.push_back(link_type);
  }
  return seen.size() > 1;
}

std::unique_ptr<block_capture> resume_by_blocks(std::FILE *stream, std::uint64_t frames_read) {
  auto capture = std::make_unique<block_capture>(stream);
  const pcap_pkthdr *header;
  const u_char *data;
  const frame_path *path;
  for (std::uint64_t i = 0; i < frames_read; ++i)
    if (capture->next(header, data, path) != 1) return nullptr;
  // Up to the frame after them, or the end: the interfaces described
  // before it are those libpcap read.
  const int got = capture->next(header, data, path);
  if (capture->link_types_seen() < 2) return nullptr;
  capture->hold_frame(got);
  capture->put_in_time_order();
  return capture;
}

int read_block_capture(block_capture &capture, bool live) {
  const capture_hooks &hooks = capture_hooks_in_use();
  hooks.reading_begins(capture.stream());
  if (live) note_live_input();
  const pcap_pkthdr *header;
  const u_char *data;
  const frame_path *path;
  int got = 0;
  while (!stop_requested() && (got = capture.next(header, data, path)) == 1)
    capture_numbered_frame(*path, capture.frame_number(), header, data);
  hooks.reading_ends();
  if (got < 0 && !stop_requested()) {
    log_error(0, "failed processing packets: %s", capture.error());
    return 1;
  }
  return 0;
}
