// SPDX-License-Identifier: BSD-2-Clause
#include "input/capture.h"

#include "base/log.h"
#include "input/capture_file.h"
#include "input/capture_loop.h"
#include "input/capture_set.h"
#include "input/live_capture.h"

namespace {

// The line read_capture prints once per file, filled with the file's path and its link type.
constexpr const char *ANNOUNCE = "reading from file %s, using datalink type %d\n";

// Reads one capture file through libpcap or, when it must be, by blocks. Returns 0, or 1 when it
// could not be read to its end.
int read_file(const char *path, const char *filter_text, const input_tap *tap) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  capture_file file = open_capture_file(path, errbuf, capture_hooks_in_use().silence, {tap, 0});
  // Stopped before the capture's header came: nothing to read.
  if (!file.handle && !file.blocks && stop_requested()) return 0;
  if (!file.handle && !file.blocks) log_error(2, "unable to open pcap file %s: %s", path, errbuf);
  if (file.blocks) {
    file.blocks->start(path, filter_text);
    return read_block_capture(*file.blocks, file.live);
  }
  // Taken before the loop so that a resumed block read knows this link type was already announced
  // and does not announce it twice.
  const int link_type = pcap_datalink(file.handle.get());
  capture_failure failure;
  const int status = read_capture(file.handle.get(), capture_kind::file, file.live, file.file_read, ANNOUNCE, path,
                                  filter_text, &failure);
  if (status == 0) return 0;
  // Interfaces that differ in link type, which libpcap does not read: the
  // rest of the file is read by blocks.
  if (resume_capture_file(path, file, failure.frames_read)) {
    file.blocks->start(path, filter_text, link_type);
    return read_block_capture(*file.blocks, file.live);
  }
  log_error(0, "failed processing packets: %s", failure.reason.c_str());
  return status;
}

}  // namespace

// The hooks and stop signals are set before anything opens, so a stop during the open is seen by
// read_file's stop_requested check.
capture_result run_capture(const capture_input &input, const char *filter_text, const capture_hooks &hooks) {
  use_capture_hooks(hooks);
  catch_stop_signals();
  capture_result result;
  if (input.interface != nullptr) {
    const pcap_handle handle = open_live_capture(input.interface, input.promiscuous, input.buffer_kib);
    result.status = read_capture(handle.get(), capture_kind::interface, true, nullptr,
                                 "listening on %s, using datalink type %d\n", input.interface, filter_text);
    const lost_frames lost = warn_of_lost_frames(handle.get());
    result.live_counts = lost.counted;
    result.kernel_drops = lost.kernel;
    result.interface_drops = lost.interface;
  } else if (input.files.size() > 1) {
    // Several files report their own unread inputs by place, so status follows from that list, and
    // the return skips the push of input 0 below.
    result.unread = run_capture_set(input.files, filter_text, input.tap);
    result.status = result.unread.empty() ? 0 : 1;
    return result;
  } else {
    result.status = read_file(input.files.empty() ? "-" : input.files.front().c_str(), filter_text, input.tap);
  }
  // A single file or an interface is always input 0.
  if (result.status != 0) result.unread.push_back(0);
  return result;
}
