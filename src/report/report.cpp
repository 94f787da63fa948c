// SPDX-License-Identifier: BSD-2-Clause
#include "report/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "base/capture_clock.h"
#include "base/cursor.h"
#include "base/log.h"
#include "base/retrying_stream.h"
#include "report/community_id.h"
#include "report/json.h"
#include "report/run_status.h"

namespace {

// A line held back for its digest: the text before the digest, the hash,
// and the text after it.
struct held_line {
  std::string head;
  std::unique_ptr<pending_digest> hash;
  std::string tail;
  bool whole = false;  // a line with no digest in it: head is all of it
};

// What the report keeps from its opening to its closing.
struct report_state {
  std::FILE *stream = nullptr;
  bool to_stdout = false;
  retrying_target target;
  bool verdicts_asked = false;
  transfer_tallies_t tallies;
  // Lines held back for their digests, in order.
  std::deque<held_line> held;
  // The inputs as the run's line names them, for each transfer's.
  std::vector<std::string> inputs;
};
report_state report;

// The report holds the names and addresses the files do: it is made
// readable by its owner alone, as they are.
constexpr mode_t REPORT_PERMISSIONS = 0600;

void endpoint(std::string &out, const endpoint_t &e) { json_string(out, endpoint_text(e).text); }

// Option pairs as an object, names and values as sent; an unterminated
// string at the end is left out, as the decoders leave it.
void options_object(std::string &out, bytes_t pairs) {
  out += '{';
  wire_cursor c(pairs);
  bool first = true;
  while (const auto name = c.cstring()) {
    const auto value = c.cstring();
    if (!value) break;
    if (!first) out += ',';
    first = false;
    json_string(out, *name);
    out += ':';
    json_string(out, *value);
  }
  out += '}';
}

void missing_object(std::string &out, const transfer_report_t &t) {
  out += "{\"ranges\":[";
  for (std::size_t i = 0; i < t.missing_count; ++i) {
    if (i) out += ',';
    out += '[';
    json_number(out, t.missing[i].start);
    out += ',';
    json_number(out, t.missing[i].end);
    out += ']';
  }
  out += ']';
  if (t.missing_more) json_key(out, "more"), json_number(out, t.missing_more);
  json_key(out, "end_seen"), json_bool(out, t.end_seen);
  out += '}';
}

// `from`: who sent it, for the ERROR that gave the verdict.
void error_object(std::string &out, std::uint16_t code, std::string_view message, const char *from = nullptr) {
  out += "{\"code\":";
  json_number(out, code);
  out += ",\"message\":";
  json_string(out, message);
  if (from) json_key(out, "from"), json_string(out, from);
  out += '}';
}

void errors_array(std::string &out, const transfer_report_t &t) {
  out += '[';
  for (std::size_t i = 0; i < t.error_count; ++i) {
    if (i) out += ',';
    error_object(out, t.errors[i].code, t.errors[i].message);
  }
  out += ']';
  if (t.errors_more) json_key(out, "errors_more"), json_number(out, t.errors_more);
}

// The fields that let a person see where time went and join the line with
// other tools' flow logs.
void timing_and_flows(std::string &out, const transfer_report_t &t) {
  json_key(out, "requests"), json_number(out, t.requests);
  json_key(out, "request_to"), endpoint(out, t.request_to);
  json_key(out, "duration"), json_seconds(out, t.last_us > t.first_us ? t.last_us - t.first_us : 0);
  json_key(out, "ts"), json_seconds(out, t.first_us);
  json_key(out, "max_gap"), json_seconds(out, t.max_gap_us);
  json_key(out, "community_id"), json_string(out, udp_community_id(t.requester, t.server).text.data());
  json_key(out, "request_community_id"), json_string(out, udp_community_id(t.requester, t.request_to).text.data());
  if (t.error_count != 0) json_key(out, "errors"), errors_array(out, t);
}

void emit(const std::string &line) {
  std::fwrite(line.data(), 1, line.size(), report.stream);
  std::fputc('\n', report.stream);
  // A reader following a live run sees each transfer as it ends.
  std::fflush(report.stream);
  // A reader of standard output that went away ends the run.
  if (report.to_stdout) run_stdout_closed();
}

// The digests --hash chose, each null when it could not be had.
void digest_fields(std::string &out, pending_digest *hash, unsigned kinds) {
  digest_values_t values;
  if (!hash || !hash->digest(values)) values.present = 0;
  for (int k = 0; k < DIGEST_KINDS; ++k) {
    const auto kind = static_cast<digest_kind>(k);
    if ((kinds & digest_bit(kind)) == 0) continue;
    json_key(out, digest_name(kind));
    if (values.present & digest_bit(kind)) json_digest(out, values.value[k].data(), digest_size(kind));
    else out += "null";
  }
}

void write_line(held_line &l) {
  if (!l.whole) {
    digest_fields(l.head, l.hash.get(), digests_chosen);
    l.head += l.tail;
  }
  emit(l.head);
}


// Writes the held lines whose digests are done (all of them when `wait`).
void write_ready(bool wait) {
  while (!report.held.empty()) {
    held_line &l = report.held.front();
    if (!wait && l.hash && !l.hash->ready()) return;
    write_line(l);
    report.held.pop_front();
  }
}
// On standard output the report's lines keep their place among the
// trace's: nothing is held back there.
void write_in_order(held_line line) {
  if (report.to_stdout) {
    write_line(line);
  } else {
    report.held.push_back(std::move(line));
    write_ready(false);
  }
}


}  // namespace

const char *verdict_name(transfer_verdict v) {
  switch (v) {
    case transfer_verdict::complete: return "complete";
    case transfer_verdict::incomplete: return "incomplete";
    case transfer_verdict::error: return "error";
    case transfer_verdict::failed: return "failed";
    case transfer_verdict::unanswered: return "unanswered";
    case transfer_verdict::probe: return "probe";
  }
  return "incomplete";
}

namespace {

// Something other than a regular file at the report's path (/dev/null, a
// FIFO, a pipe through /dev/fd) holds nothing to lose: it is written as
// before. A regular file is refused with EEXIST, and is checked again once
// open, in case one took the place of what was there.
int open_existing_unless_file(const char *path) {
  struct stat info{};
  if (stat(path, &info) != 0 || S_ISREG(info.st_mode)) {
    errno = EEXIST;
    return -1;
  }
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISREG(info.st_mode))) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

// O_EXCL makes "it does not exist yet" and its creation one step, so a
// report that appears meanwhile is not emptied either.
int open_report_file(const char *path, bool replace) {
  if (replace) return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, REPORT_PERMISSIONS);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, REPORT_PERMISSIONS);
  if (fd >= 0 || errno != EEXIST) return fd;
  return open_existing_unless_file(path);
}

}  // namespace

bool report_open(const char *path, bool replace) {
  if (std::strcmp(path, "-") == 0) {
    report.stream = stdout;
    report.to_stdout = true;
    return true;
  }
  const int fd = open_report_file(path, replace);
  if (fd < 0) return false;
  report.target = {fd, true, 0};
  report.stream = retrying_stream(report.target);
  if (report.stream == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return report.stream != nullptr;
}

bool report_enabled() { return report.stream != nullptr; }

void report_want_verdicts() { report.verdicts_asked = true; }
bool verdicts_wanted() { return report.verdicts_asked || report.stream != nullptr; }

const transfer_tallies_t &transfer_tallies() { return report.tallies; }

void report_drain() {
  if (report.stream) write_ready(true);
}

void report_run(const run_facts_t &run) {
  if (!report.stream) return;
  std::string out = "{";
  json_key(out, "type"), json_string(out, "run");
  json_key(out, "version"), json_string(out, TFTPCARVE_VERSION);
  json_key(out, "inputs"), json_strings(out, run.inputs);
  report.inputs.assign(run.inputs.begin(), run.inputs.end());
  json_key(out, "filter"), json_string(out, run.filter);
  json_key(out, "arguments"), json_strings(out, run.arguments);
  json_key(out, "start"), json_string(out, rfc3339(run.start_us).text);
  json_key(out, "start_ts"), json_seconds(out, run.start_us);
  out += '}';
  emit(out);
}

void report_transfer(transfer_report_t &t) {
  transfer_tallies_t &tallies = report.tallies;
  ++tallies.by_verdict[static_cast<int>(t.verdict)];
  if (t.output) ++tallies.files;
  tallies.bytes += t.bytes;
  if (!report.stream) return;
  std::string out = "{";
  json_key(out, "type"), json_string(out, "transfer");
  json_key(out, "requester"), endpoint(out, t.requester);
  json_key(out, "requester_mac");
  if (t.requester_link.known) json_mac(out, t.requester_link.mac);
  else out += "null";
  json_key(out, "server"), endpoint(out, t.server);
  json_key(out, "op"), json_string(out, t.read ? "read" : "write");
  json_key(out, "filename"), json_string(out, t.filename);
  json_key(out, "mode"), json_string(out, t.mode);
  json_key(out, "options"), options_object(out, t.requested);
  json_key(out, "accepted");
  if (t.has_oack) options_object(out, t.accepted);
  else out += "null";
  json_key(out, "blksize"), json_number(out, t.blksize);
  json_key(out, "windowsize"), json_number(out, t.windowsize);
  json_key(out, "tsize");
  if (t.tsize) out += std::to_string(*t.tsize);
  else out += "null";
  json_key(out, "output");
  if (t.output) json_string(out, t.output);
  else out += "null";
  json_key(out, "state"), json_string(out, verdict_name(t.verdict));
  if (t.verdict == transfer_verdict::error || t.verdict == transfer_verdict::probe)
    json_key(out, "error"),
        error_object(out, t.error_code, t.error_message, t.error_from_requester ? "requester" : "server");
  if (t.verdict == transfer_verdict::failed) json_key(out, "reason"), json_string(out, t.failure ? t.failure : "");
  json_key(out, "bytes"), json_number(out, t.bytes);
  json_key(out, "missing"), missing_object(out, t);
  if (t.tsize_matches) json_key(out, "tsize_matches"), json_bool(out, *t.tsize_matches);
  held_line line{std::move(out), std::move(t.hash), {}};
  out.clear();
  json_key(out, "first_time"), json_string(out, rfc3339(t.first_us).text);
  json_key(out, "last_time"), json_string(out, rfc3339(t.last_us).text);
  json_key(out, "input"), json_string(out, t.input < report.inputs.size() ? report.inputs[t.input] : "");
  json_key(out, "first_frame"), json_number(out, t.first_frame);
  json_key(out, "blocks"), json_number(out, t.blocks);
  json_key(out, "retransmitted"), json_number(out, t.retransmitted);
  timing_and_flows(out, t);
  out += '}';
  line.tail = std::move(out);
  write_in_order(std::move(line));
}

void report_line(std::string line) {
  if (!report.stream) return;
  write_in_order({std::move(line), nullptr, {}, true});
}

void report_summary(const run_end_t &end) {
  if (!report.stream) return;
  write_ready(true);
  const transfer_tallies_t &tallies = report.tallies;
  std::string out = "{";
  json_key(out, "type"), json_string(out, "summary");
  json_key(out, "transfers");
  out += '{';
  for (int v = 0; v < TRANSFER_VERDICTS; ++v) {
    json_key(out, verdict_name(static_cast<transfer_verdict>(v)));
    json_number(out, tallies.by_verdict[v]);
  }
  out += '}';
  json_key(out, "files"), json_number(out, tallies.files);
  json_key(out, "bytes"), json_number(out, tallies.bytes);
  json_key(out, "warnings"), json_number(out, warnings_logged());
  json_key(out, "frames"), json_number(out, end.frames);
  json_key(out, "end"), json_string(out, rfc3339(end.end_us).text);
  json_key(out, "status"), out += std::to_string(end.status);
  json_key(out, "read_errors"), json_number(out, end.unread.size());
  json_key(out, "unread"), json_strings(out, end.unread);
  json_key(out, "kernel_drops");
  if (end.live_counts) json_number(out, end.kernel_drops);
  else out += "null";
  json_key(out, "interface_drops");
  if (end.live_counts) json_number(out, end.interface_drops);
  else out += "null";
  json_key(out, "inputs");
  out += '[';
  for (std::size_t i = 0; i < end.inputs.size(); ++i) {
    const input_read_t &in = end.inputs[i];
    if (i) out += ',';
    out += "{\"name\":";
    json_string(out, in.name);
    json_key(out, "bytes");
    if (in.from_disk) json_number(out, in.bytes);
    else out += "null";
    digest_fields(out, in.digest, digest_bit(digest_kind::sha256));
    out += '}';
  }
  out += "]}";
  emit(out);
}

bool report_close() {
  if (!report.stream) return true;
  write_ready(true);
  bool ok = std::fflush(report.stream) == 0 && !std::ferror(report.stream);
  // A closed standard output was told, once, when it was found.
  if (report.to_stdout && run_stdout_closed()) ok = true;
  if (!report.to_stdout && std::fclose(report.stream) != 0) ok = false;
  if (!ok && report.target.error != 0) errno = report.target.error;
  report.stream = nullptr;
  return ok;
}
