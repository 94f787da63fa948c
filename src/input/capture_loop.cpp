// SPDX-License-Identifier: BSD-2-Clause
#include "input/capture_loop.h"

#include <poll.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include "base/frame_origin.h"
#include "base/log.h"
#include "input/filter.h"
#include "input/silent_stream.h"

namespace {

// SIGINT, SIGTERM and SIGHUP end the run as the end of the capture does, so
// that a live run stopped by Ctrl-C, a service manager or a closed terminal
// still finishes its files, its warnings and its report; a second signal
// ends the process at once. The handler only asks libpcap to stop (its
// documented way out of a loop from a signal handler); without SA_RESTART a
// read blocked on a pipe returns at once too.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t stop_requests = 0;
pcap_t *volatile looping = nullptr;

void on_stop_signal(int signal_number) {
  if (stop_requests > 0) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  stop_requests = 1;
  if (pcap_t *handle = looping) pcap_breakloop(handle);
}

// Held by value: the frame path reads it twice a frame.
capture_hooks hooks{};
bool live_input = false;

}  // namespace

void use_capture_hooks(const capture_hooks &given) { hooks = given; }
const capture_hooks &capture_hooks_in_use() { return hooks; }

// A stop signal ignored from the start stays ignored: SIGHUP under nohup,
// SIGINT in a background job of a shell, any of them under `trap ''`.
void catch_stop_signals() {
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int s : STOP_SIGNALS) {
    struct sigaction before{};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

bool stop_requested() { return stop_requests > 0; }

void capture_frame(u_char *user, const pcap_pkthdr *header, const u_char *frame) {
  frame_path &path = *reinterpret_cast<frame_path *>(user);
  capture_numbered_frame(path, ++path.frames, header, frame);
}

void capture_numbered_frame(const frame_path &path, std::uint64_t number, const pcap_pkthdr *header,
                            const u_char *frame) {
  frame_origin = {path.input, number};
  hooks.frame_comes(*header);
  take_frame(path, header, frame);
  // The run asks to stop (nobody reads its output any more): the capture
  // ends as a stop signal ends it.
  if (!hooks.frame_taken() && stop_requests == 0) {
    stop_requests = 1;
    if (pcap_t *handle = looping) pcap_breakloop(handle);
  }
}

void note_live_input() {
  if (live_input) return;
  live_input = true;
  hooks.live();
}

frame_path compile_frame_path(pcap_t *handle, int link_type, bool swapped, const char *filter_text,
                              compiled_filter &filter) {
  const packet_handler handler = handler_for_datalink(link_type);
  if (pcap_compile(handle, &filter.program, filter_text, 0, 0) < 0) {
    struct stat info{};
    const bool names_file = filter_first_word && stat(filter_first_word, &info) == 0 && S_ISREG(info.st_mode);
    log_error(names_file ? 0 : 2, "unable to compile pcap filter %s: %s", filter_text, pcap_geterr(handle));
    log_error(2, "%s is a file: read it with -r %s", filter_first_word, filter_first_word);
  }
  // Not installed with pcap_setfilter: each frame is filtered on its way to
  // the handler, in the form the program was compiled for (frame.h).
  return make_frame_path(handler, link_type, &filter.program, swapped);
}

void announce_link_type(const char *announce, const char *name, int link_type) {
  log_status_clear();
  std::fprintf(stderr, announce, name, link_type);
}

frame_path prepare_frame_path(pcap_t *handle, const char *announce, const char *name, std::uint32_t input,
                              const char *filter_text, compiled_filter &filter) {
  const int link_type = pcap_datalink(handle);
  handler_for_datalink(link_type);
  announce_link_type(announce, name, link_type);
  frame_path path = compile_frame_path(handle, link_type, pcap_is_swapped(handle) == 1, filter_text, filter);
  path.input = input;
  return path;
}

namespace {

int loop_file(pcap_t *handle, frame_path &frames) {
  return pcap_loop(handle, -1, capture_frame, reinterpret_cast<u_char *>(&frames));
}

// libpcap's own read of an interface waits for frames however long they
// take to come, so the interface is read without blocking and waited on
// here, so that silence is noticed.
int loop_interface(pcap_t *handle, frame_path &frames) {
  const int fd = pcap_get_selectable_fd(handle);
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  if (fd < 0 || pcap_setnonblock(handle, 1, errbuf) < 0) return loop_file(handle, frames);
  for (;;) {
    if (stop_requests > 0) return PCAP_ERROR_BREAK;
    const int taken = pcap_dispatch(handle, -1, capture_frame, reinterpret_cast<u_char *>(&frames));
    if (taken < 0) return taken;
    if (taken > 0) continue;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, SILENCE_WAKE_MS) == 0) hooks.silence();
  }
}

}  // namespace

int read_capture(pcap_t *handle, capture_kind kind, bool live, std::FILE *file_read, const char *announce,
                 const char *name, const char *filter_text, capture_failure *failure) {
  compiled_filter filter;
  frame_path frames = prepare_frame_path(handle, announce, name, 0, filter_text, filter);
  int result = 0;
  hooks.reading_begins(file_read);
  if (live) note_live_input();
  looping = handle;
  // A signal that came before the loop started.
  if (stop_requests > 0) pcap_breakloop(handle);
  const int looped = kind == capture_kind::interface ? loop_interface(handle, frames) : loop_file(handle, frames);
  looping = nullptr;
  hooks.reading_ends();
  // Stopped by a signal: whatever the interrupted read said, the capture
  // ends here, as a normal end.
  if (looped < 0 && stop_requests == 0) {
    if (failure != nullptr) *failure = {pcap_geterr(handle), frames.frames};
    else log_error(0, "failed processing packets: %s", pcap_geterr(handle));
    result = 1;
  }
  return result;
}
