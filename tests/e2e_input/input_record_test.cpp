// SPDX-License-Identifier: BSD-2-Clause
// Where each transfer came from (its input and the frame of its first
// datagram there), and what the report's last line says of the inputs: the
// ones not read to their end, the run's status, and each file's size and
// digest as stored, compressed or not.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "digest_text.h"
#include "split_capture.h"

namespace {

using namespace capture_builder;
using split_capture::piece_name;

const endpoint client{"10.0.0.1", 1025}, other{"10.0.0.1", 1026}, server{"10.0.0.2", 69};

// A read of `name` by `who` in three blocks, acknowledged.
void add_transfer(capture &cap, const endpoint &who, const char *name) {
  const endpoint tid{"10.0.0.2", static_cast<std::uint16_t>(2000 + who.port)};
  cap.udp(who, server, tftp::rrq(name));
  for (std::uint16_t b = 1; b <= 3; ++b) {
    cap.udp(tid, who, tftp::data(b, b < 3 ? pattern(512, static_cast<std::uint8_t>(b)) : text("end")));
    cap.udp(who, tid, tftp::ack(b));
  }
}

// The report's line of the transfer of `filename`, or its last line.
std::string line_with(const std::string &report, const std::string &needle) {
  std::size_t at = report.find(needle);
  if (at == std::string::npos) return "";
  const std::size_t start = report.rfind('\n', at);
  const std::size_t begin = start == std::string::npos ? 0 : start + 1;
  return report.substr(begin, report.find('\n', at) - begin);
}

std::string input_object(const std::string &name, const bytes &file) {
  return "{\"name\":\"" + name + "\",\"bytes\":" + std::to_string(file.size()) + ",\"sha256\":\"" +
         sha256_hex(file) + "\"}";
}

// Two files whose frames interleave in time: each transfer names its own
// file, and counts frames there from 1, frames the filter leaves out
// (an ARP frame, a TCP segment) included.
TEST(InputRecord, EachTransferNamesItsFileAndFrame) {
  capture a;
  add_transfer(a, client, "f");
  capture b;
  b.frame(ethernet(fill(28, 0), 0x0806));
  b.packet(ipv4("10.0.0.9", "10.0.0.1", fill(20, 0)).build());
  add_transfer(b, other, "g");
  run_setup setup;
  setup.files["a.pcap"] = a.file();
  setup.files["b.pcap"] = b.file();
  const run_result r = run_tool({"-r", "b.pcap", "-r", "a.pcap", "--report", "r.jsonl"}, setup);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = as_text(r.files.at("r.jsonl"));
  EXPECT_NE(line_with(report, "\"filename\":\"f\"").find(",\"input\":\"a.pcap\",\"first_frame\":1,"),
            std::string::npos)
      << report;
  EXPECT_NE(line_with(report, "\"filename\":\"g\"").find(",\"input\":\"b.pcap\",\"first_frame\":3,"),
            std::string::npos)
      << report;
  EXPECT_NE(line_with(report, "\"type\":\"summary\"")
                .find(",\"status\":0,\"read_errors\":0,\"unread\":[],\"kernel_drops\":null,\"interface_drops\":null,"
                      "\"inputs\":[" + input_object("b.pcap", b.file()) + "," + input_object("a.pcap", a.file()) +
                      "]}"),
            std::string::npos)
      << report;
}

// A ring with a file cut short: the run ends with status 1, and its last
// line says so, names the file, and still gives every file's size and
// digest as it is on the disk (a compressed one's of its compressed bytes;
// standard input has none).
TEST(InputRecord, TruncatedFileNamedInTheLastLine) {
  capture cap;
  add_transfer(cap, client, "f");
  add_transfer(cap, other, "g");
  const auto pieces = split_capture::in_runs(cap.file(), 4);
  const bytes cut(pieces[1].begin(), pieces[1].end() - 5);
  const bytes packed = split_capture::compressed(pieces[2], "gzip -c");
  if (packed.empty()) GTEST_SKIP() << "no gzip";
  run_setup setup;
  setup.files["p0"] = pieces[0];
  setup.files["cut"] = cut;
  setup.files["p2.gz"] = packed;
  setup.stdin_bytes = pieces[3];
  const run_result r = run_tool({"-r", "p0", "-r", "cut", "-r", "p2.gz", "-r", "-", "--report", "r.jsonl"}, setup);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("[error] failed processing packets: cut: "), std::string::npos) << r.err;
  const std::string last = line_with(as_text(r.files.at("r.jsonl")), "\"type\":\"summary\"");
  EXPECT_TRUE(std::regex_search(last, std::regex(",\"end\":\"[-0-9]+T[0-9:.]+Z\",\"status\":1,\"read_errors\":1,"
                                                 "\"unread\":\\[\"cut\"\\],")))
      << last;
  EXPECT_NE(last.find(",\"inputs\":[" + input_object("p0", pieces[0]) + "," + input_object("cut", cut) + "," +
                      input_object("p2.gz", packed) + ",{\"name\":\"-\",\"bytes\":null,\"sha256\":null}]}"),
            std::string::npos)
      << last;
}

}  // namespace
