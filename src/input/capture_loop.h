// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "input/capture_hooks.h"
#include "input/frame.h"

// The one loop every capture is read through, a file, one file of several
// read as one, or an interface: each frame is told to the run's hooks, then
// taken along its frame path, until the capture ends or a stop is asked.

// The hooks of the run, given once before any capture is opened.
void use_capture_hooks(const capture_hooks &hooks);
const capture_hooks &capture_hooks_in_use();

// A compiled filter; the capture handle keeps its own copy once it is set.
struct compiled_filter {
  bpf_program program{};
  compiled_filter() = default;
  compiled_filter(const compiled_filter &) = delete;
  compiled_filter &operator=(const compiled_filter &) = delete;
  ~compiled_filter() { pcap_freecode(&program); }
};

// Compiles the filter for `link_type` with `handle` (a capture's, or one
// opened dead for the link type) and lays the path of that link type's
// frames; a filter that does not compile ends the process with status 2,
// and so does a link type without a handler.
frame_path compile_frame_path(pcap_t *handle, int link_type, bool swapped, const char *filter_text,
                              compiled_filter &filter);

// Writes `announce` (a format taking `name` and the link type).
void announce_link_type(const char *announce, const char *name, int link_type);

// Writes `announce` (a format taking `name` and the link type), compiles
// the filter for the capture's link type and lays its frames' path, for
// the input at place `input` in the run's list; a filter that does not
// compile ends the process with status 2.
frame_path prepare_frame_path(pcap_t *handle, const char *announce, const char *name, std::uint32_t input,
                              const char *filter_text, compiled_filter &filter);

// Every frame of every capture, with `user` pointing to its frame_path,
// which counts it.
void capture_frame(u_char *user, const pcap_pkthdr *header, const u_char *frame);
// A frame whose number in its input (from 1) its reader counts itself, as
// a capture read by blocks and put in time order does.
void capture_numbered_frame(const frame_path &path, std::uint64_t number, const pcap_pkthdr *header,
                            const u_char *frame);

// The input is live: told to the run once.
void note_live_input();

// How a single capture is read: to its end by pcap_loop, or, for an
// interface, without blocking and waiting between reads, so that silence
// is told while no frame comes.
enum class capture_kind { file, interface };

// Why the packet loop of a capture failed, and how many frames it had
// read by then.
struct capture_failure {
  std::string reason;
  std::uint64_t frames_read = 0;
};

// Reads one capture, announced as `announce` says, to its end; `file_read`
// is the regular file it is read from as it is, if any (capture_file.h).
// Returns 0, or 1 when the packet loop failed: said then, unless `failure`
// is given, which is then filled for the caller to say or mend.
int read_capture(pcap_t *handle, capture_kind kind, bool live, std::FILE *file_read, const char *announce,
                 const char *name, const char *filter_text, capture_failure *failure = nullptr);

// Catches the stop signals; true once one came.
void catch_stop_signals();
bool stop_requested();
