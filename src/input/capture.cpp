// SPDX-License-Identifier: BSD-2-Clause
#include "input/capture.h"

#include "base/log.h"
#include "input/capture_file.h"
#include "input/capture_loop.h"
#include "input/capture_set.h"
#include "input/live_capture.h"

namespace {

int read_file(const char *path, const char *filter_text) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  const capture_file file = open_capture_file(path, errbuf, capture_hooks_in_use().silence);
  // Stopped before the capture's header came: nothing to read.
  if (!file.handle && stop_requested()) return 0;
  if (!file.handle) log_error(2, "unable to open pcap file %s: %s", path, errbuf);
  return read_capture(file.handle.get(), capture_kind::file, file.live,
                      "reading from file %s, using datalink type %d\n", path, filter_text);
}

}  // namespace

capture_result run_capture(const capture_input &input, const char *filter_text, const capture_hooks &hooks) {
  use_capture_hooks(hooks);
  catch_stop_signals();
  capture_result result;
  if (input.interface != nullptr) {
    const pcap_handle handle = open_live_capture(input.interface, input.promiscuous, input.buffer_kib);
    result.status = read_capture(handle.get(), capture_kind::interface, true,
                                 "listening on %s, using datalink type %d\n", input.interface, filter_text);
    result.frames_lost = warn_of_lost_frames(handle.get());
  } else if (input.files.size() > 1) {
    result.status = run_capture_set(input.files, filter_text);
  } else {
    result.status = read_file(input.files.empty() ? "-" : input.files.front().c_str(), filter_text);
  }
  return result;
}
