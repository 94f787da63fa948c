// SPDX-License-Identifier: BSD-2-Clause
#include "input/capture_set.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "input/capture_file.h"
#include "input/capture_loop.h"

namespace {

// Where a frame stands in the merge: its capture time, then the place of its
// file in the list, so that frames of the same time keep the list's order.
using merge_key = std::pair<std::int64_t, std::size_t>;
constexpr merge_key NO_KEY{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::size_t>::max()};

// A file not opened yet, placed by the time of its first frame.
struct waiting_file {
  merge_key key;
};

// An open file and its next frame.
struct open_file {
  std::size_t index = 0;
  const char *path = nullptr;
  capture_file capture;
  compiled_filter filter;
  frame_path frames;
  pcap_pkthdr *header = nullptr;
  const u_char *data = nullptr;
  // The path of the next frame: `frames` for a handle, its link type's for
  // a capture read by blocks.
  const frame_path *next_path = &frames;
  // Frames the handle has read, for a file read again by blocks should it
  // fail on interfaces that differ in link type.
  std::uint64_t frames_read = 0;
  int link_type = 0;
  const char *filter_text = nullptr;
  // A copy of the frame that ended a run of the file's frames, read past
  // while its turn had not come.
  pcap_pkthdr held_header{};
  std::vector<u_char> held_bytes;

  merge_key key() const { return {capture_time_us(*header), index}; }

  void hold(const pcap_pkthdr *h, const u_char *bytes) {
    held_header = *h;
    held_bytes.assign(bytes, bytes + h->caplen);
    header = &held_header;
    data = held_bytes.data();
  }
};
using open_file_ptr = std::unique_ptr<open_file>;

// Standard input can be read once: the capture that looked at its first
// frame is kept, with that frame (valid until the handle reads again), to
// read it when its turn comes.
struct held_stdin {
  capture_file capture;
  int got = 0;  // what pcap_next_ex said of the first frame
  pcap_pkthdr *header = nullptr;
  const u_char *data = nullptr;
};
held_stdin held;

// The next frame of a capture read by blocks, as pcap_next_ex says it.
int next_block(block_capture &blocks, pcap_pkthdr *&header, const u_char *&data, const frame_path *&path) {
  const pcap_pkthdr *h = nullptr;
  const int got = blocks.next(h, data, path);
  header = const_cast<pcap_pkthdr *>(h);
  return got;
}

// The first frame of a capture, as pcap_next_ex says it. A regular file
// that libpcap fails on at once because of interfaces of different link
// types is read by blocks from then on.
int first_frame(const char *path, capture_file &capture, pcap_pkthdr *&header, const u_char *&data) {
  const frame_path *ignored;
  if (capture.blocks) return next_block(*capture.blocks, header, data, ignored);
  const int got = pcap_next_ex(capture.handle.get(), &header, &data);
  if (got != -1 || !resume_capture_file(path, capture, 0)) return got;
  return next_block(*capture.blocks, header, data, ignored);
}

capture_file open_or_fail(const char *path, tap_point tapped = {}) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  capture_file capture = open_capture_file(path, errbuf, nullptr, tapped);
  if (!capture.handle && !capture.blocks && !stop_requested())
    log_error(2, "unable to open pcap file %s: %s", path, errbuf);
  return capture;
}

// The key of the first frame of each file. A file without one (empty, or
// unreadable at its first frame) is placed after the file before it in the
// list, so it is announced where a ring would have it.
std::vector<waiting_file> look_at_first_frames(const std::vector<std::string> &paths) {
  std::vector<waiting_file> files;
  files.reserve(paths.size());
  std::int64_t previous = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < paths.size() && !stop_requested(); ++i) {
    capture_file capture = open_or_fail(paths[i].c_str());
    if (!capture.handle && !capture.blocks) break;
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    const int got = first_frame(paths[i].c_str(), capture, header, data);
    if (got == 1) previous = capture_time_us(*header);
    files.push_back({{previous, i}});
    if (paths[i] == "-" && !held.capture.handle && !held.capture.blocks)
      held = {std::move(capture), got, header, data};
  }
  std::sort(files.begin(), files.end(), [](const waiting_file &a, const waiting_file &b) { return a.key < b.key; });
  return files;
}

// The files that could not be read to their end, by place.
using unread_files = std::vector<std::uint32_t>;

// Whether the file has a next frame, `got` being what pcap_next_ex said of
// it; an error is said, and the file counted in `failed`.
bool has_frame(open_file &file, int got, unread_files &failed) {
  if (got == 1) return true;
  if (got == -1 && !stop_requested()) {
    const char *reason =
        file.capture.blocks ? file.capture.blocks->error() : pcap_geterr(file.capture.handle.get());
    log_error(0, "failed processing packets: %s: %s", file.path, reason);
    failed.push_back(static_cast<std::uint32_t>(file.index));
  }
  return false;
}

// Moves to the file's next frame; false at its end, or when it cannot be
// read further.
bool advance(open_file &file, unread_files &failed);

// After the handle failed: the rest of the file by blocks, when its
// interfaces differ in link type; false (the failure said) otherwise.
bool read_on_by_blocks(open_file &file, unread_files &failed) {
  const std::string reason = pcap_geterr(file.capture.handle.get());
  if (!resume_capture_file(file.path, file.capture, file.frames_read)) {
    if (!stop_requested()) {
      log_error(0, "failed processing packets: %s: %s", file.path, reason.c_str());
      failed.push_back(static_cast<std::uint32_t>(file.index));
    }
    return false;
  }
  file.capture.blocks->set_input(static_cast<std::uint32_t>(file.index));
  file.capture.blocks->start(file.path, file.filter_text, file.link_type);
  return advance(file, failed);
}

bool advance(open_file &file, unread_files &failed) {
  if (file.capture.blocks)
    return has_frame(file, next_block(*file.capture.blocks, file.header, file.data, file.next_path), failed);
  const int got = pcap_next_ex(file.capture.handle.get(), &file.header, &file.data);
  if (got == 1) ++file.frames_read;
  if (got == -1 && !stop_requested()) return read_on_by_blocks(file, failed);
  return has_frame(file, got, failed);
}

// Opens a file when its first frame is due; null when it has no frame.
open_file_ptr open_when_due(const std::vector<std::string> &paths, std::size_t index, const char *filter_text,
                            const input_tap *tap, unread_files &failed) {
  auto file = std::make_unique<open_file>();
  file->index = index;
  file->path = paths[index].c_str();
  file->filter_text = filter_text;
  const bool held_here = paths[index] == "-" && (held.capture.handle || held.capture.blocks);
  file->capture = held_here ? std::move(held.capture)
                            : open_or_fail(file->path, {tap, static_cast<std::uint32_t>(index)});
  if (!file->capture.handle && !file->capture.blocks) return nullptr;
  if (file->capture.live) note_live_input();
  if (file->capture.blocks) {
    file->capture.blocks->set_input(static_cast<std::uint32_t>(index));
    file->capture.blocks->start(file->path, filter_text);
    if (held_here) {
      // The held frame comes again, now with its path.
      file->capture.blocks->hold_frame(held.got);
      if (held.got != 1) return has_frame(*file, held.got, failed) ? std::move(file) : nullptr;
    }
    return advance(*file, failed) ? std::move(file) : nullptr;
  }
  file->link_type = pcap_datalink(file->capture.handle.get());
  file->frames = prepare_frame_path(file->capture.handle.get(), "reading from file %s, using datalink type %d\n",
                                    file->path, static_cast<std::uint32_t>(index), filter_text, file->filter);
  if (held_here) {
    file->header = held.header;
    file->data = held.data;
    if (held.got == 1) ++file->frames_read;
    return has_frame(*file, held.got, failed) ? std::move(file) : nullptr;
  }
  return advance(*file, failed) ? std::move(file) : nullptr;
}

}  // namespace

namespace {

// A run of one file's frames, read by pcap_loop for as long as they come
// before `bound`: what it costs per frame is what a single file's does.
struct frame_run {
  open_file *file;
  merge_key bound;
};

void take_until_bound(u_char *user, const pcap_pkthdr *header, const u_char *frame) {
  frame_run &run = *reinterpret_cast<frame_run *>(user);
  open_file &file = *run.file;
  ++file.frames_read;
  if (merge_key{capture_time_us(*header), file.index} < run.bound && !stop_requested()) {
    capture_frame(reinterpret_cast<u_char *>(&file.frames), header, frame);
    return;
  }
  file.hold(header, frame);
  pcap_breakloop(file.capture.handle.get());
}

// Takes the file's next frame. A capture read by blocks numbers its frames
// itself, in its file's order.
void take_next(open_file &file) {
  if (file.capture.blocks)
    capture_numbered_frame(*file.next_path, file.capture.blocks->frame_number(), file.header, file.data);
  else
    capture_frame(reinterpret_cast<u_char *>(const_cast<frame_path *>(file.next_path)), file.header, file.data);
}

// The open files but the one being read, earliest next frame first.
class open_files {
 public:
  bool empty() const { return heap_.empty(); }
  merge_key front_key() const { return heap_.empty() ? NO_KEY : heap_.front()->key(); }
  void push(open_file_ptr file) {
    heap_.push_back(std::move(file));
    std::push_heap(heap_.begin(), heap_.end(), later);
  }
  open_file_ptr pop() {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    open_file_ptr file = std::move(heap_.back());
    heap_.pop_back();
    return file;
  }

 private:
  static bool later(const open_file_ptr &a, const open_file_ptr &b) { return a->key() > b->key(); }
  std::vector<open_file_ptr> heap_;
};

// The merge: the frames of the open files and the first frames of the
// files still waiting, earliest first.
struct merge {
  const std::vector<std::string> &paths;
  const char *filter_text;
  const input_tap *tap;
  std::vector<waiting_file> waiting;
  std::size_t next_waiting = 0;
  open_files open;
  unread_files failed;

  merge_key waiting_key() const { return next_waiting < waiting.size() ? waiting[next_waiting].key : NO_KEY; }

  // The file whose frame comes next, opening waiting files as they become
  // due; null once every file has ended.
  open_file_ptr next_file() {
    while (next_waiting < waiting.size() || !open.empty()) {
      if (waiting_key() < open.front_key()) {
        if (open_file_ptr file = open_when_due(paths, waiting[next_waiting++].key.second, filter_text, tap, failed))
          open.push(std::move(file));
        continue;
      }
      return open.pop();
    }
    return nullptr;
  }

  // Reads `file` for as long as its frames come before every other file's;
  // false when it has ended (and is to be closed).
  bool read_run(open_file &file) {
    frame_run run{&file, std::min(open.front_key(), waiting_key())};
    if (!(file.key() < run.bound)) return true;
    take_next(file);
    if (stop_requested()) return false;
    if (file.capture.blocks) {
      while (advance(file, failed)) {
        if (!(file.key() < run.bound)) return true;
        take_next(file);
        if (stop_requested()) return false;
      }
      return false;
    }
    const int looped = pcap_loop(file.capture.handle.get(), -1, take_until_bound, reinterpret_cast<u_char *>(&run));
    // Broken off at a frame whose turn had not come: it is held.
    if (looped == PCAP_ERROR_BREAK) return !stop_requested();
    if (looped == 0 || stop_requested()) return false;
    // Failed: read on by blocks when its interfaces differ in link type.
    return read_on_by_blocks(file, failed);
  }
};

}  // namespace

std::vector<std::uint32_t> run_capture_set(const std::vector<std::string> &paths, const char *filter_text,
                                           const input_tap *tap) {
  merge m{paths, filter_text, tap, look_at_first_frames(paths), 0, {}, {}};
  capture_hooks_in_use().reading_begins(nullptr);
  while (!stop_requested()) {
    open_file_ptr file = m.next_file();
    if (!file) break;
    if (m.read_run(*file)) m.open.push(std::move(file));
  }
  capture_hooks_in_use().reading_ends();
  held.capture.handle.reset();
  held.capture.blocks.reset();
  std::sort(m.failed.begin(), m.failed.end());
  return m.failed;
}
