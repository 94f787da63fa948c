// SPDX-License-Identifier: BSD-2-Clause
// A pcapng capture whose interfaces differ in link type (a capture on an
// Ethernet interface and on "any" at once): every frame decoded and
// filtered by its own interface's link type, wherever the interfaces are
// described, from a file, from standard input and among other files.

#include <gtest/gtest.h>

#include <regex>

#include "capture_builder.h"
#include "run_tool.h"
#include "split_capture.h"

namespace {

using namespace capture_builder;

const endpoint client{"10.0.0.1", 1025}, server{"10.0.0.2", 69}, server_tid{"10.0.0.2", 3000};
const endpoint other_client{"10.0.0.1", 1026}, other_tid{"10.0.0.2", 3001};

// A read of "f", its frames dealt in turn to an Ethernet interface and a
// Linux cooked one; the second states times in nanoseconds.
bytes mixed(bool late, std::size_t runs_of = 0) {
  pcapng_file file;
  file.late_interfaces = late;
  file.runs_of = runs_of;
  const std::uint32_t eth = file.add_interface(link::ethernet);
  const std::uint32_t cooked = file.add_interface(link::linux_sll, 9);
  std::uint32_t turn = 0;
  auto next = [&] { return turn++ % 2 == 0 ? eth : cooked; };
  file.udp(next(), client, server, tftp::rrq("f"));
  for (int b = 1; b <= 13; ++b) {
    const bytes content = b <= 12 ? pattern(512, static_cast<std::uint8_t>(b)) : text("the end");
    file.udp(next(), server_tid, client, tftp::data(static_cast<std::uint16_t>(b), content));
    file.udp(next(), client, server_tid, tftp::ack(static_cast<std::uint16_t>(b)));
  }
  return file.file();
}

// The same read in a plain Ethernet capture: what the mixed one must give.
run_result plain_read(const std::vector<std::string> &words) {
  capture cap(link::ethernet);
  cap.udp(client, server, tftp::rrq("f"));
  for (int b = 1; b <= 13; ++b) {
    const bytes content = b <= 12 ? pattern(512, static_cast<std::uint8_t>(b)) : text("the end");
    cap.udp(server_tid, client, tftp::data(static_cast<std::uint16_t>(b), content));
    cap.udp(client, server_tid, tftp::ack(static_cast<std::uint16_t>(b)));
  }
  run_setup setup;
  setup.files["plain.pcap"] = cap.file();
  std::vector<std::string> args = {"-vv", "-r", "plain.pcap"};
  args.insert(args.end(), words.begin(), words.end());
  return run_tool(args, setup);
}

// Another read, "g", in a pcap file of its own, some seconds later.
bytes other_read() {
  capture cap(link::linux_sll2);
  cap.pause(5000000);
  cap.udp(other_client, server, tftp::rrq("g"));
  cap.udp(other_tid, other_client, tftp::data(1, text("gee")));
  cap.udp(other_client, other_tid, tftp::ack(1));
  return cap.file();
}

std::string reading(const std::string &path, int link_type) {
  return "reading from file " + path + ", using datalink type " + std::to_string(link_type) + "\n";
}

// The filter words are compiled for each link type: a program compiled for
// Ethernet run on cooked frames would let none of them through.
const std::vector<std::string> words = {"udp", "port", "69", "or", "portrange", "3000-3001"};
const std::string f_name = "010.000.000.001.01025-010.000.000.002.03000-f";
const std::string g_name = "010.000.000.001.01026-010.000.000.002.03001-g";

TEST(MixedLinkTypes, EachFrameTakenByItsInterfacesLinkType) {
  struct mixed_case {
    const char *name;
    std::vector<std::string> args;
    std::string err;
    bool with_g;
  };
  const std::vector<mixed_case> cases = {
      {"described at the start", {"-r", "mixed.pcapng"},
       reading("mixed.pcapng", 1) + reading("mixed.pcapng", 113), false},
      // libpcap reads the first frame, then meets the cooked interface.
      {"described after a frame", {"-r", "late.pcapng"},
       reading("late.pcapng", 1) + reading("late.pcapng", 113), false},
      // Read again through a decompression of its own.
      {"compressed", {"-r", "late.pcapng.gz"},
       reading("late.pcapng.gz", 1) + reading("late.pcapng.gz", 113), false},
      // Written in runs of each interface's frames: a file is read in time
      // order, and each frame still through its own link type.
      {"in runs, out of time order", {"-r", "runs.pcapng"},
       reading("runs.pcapng", 1) + reading("runs.pcapng", 113), false},
      {"standard input", {"-r", "-"}, reading("-", 1) + reading("-", 113), false},
      {"at the start, among other files", {"-r", "other.pcap", "-r", "mixed.pcapng"},
       reading("mixed.pcapng", 1) + reading("mixed.pcapng", 113) + reading("other.pcap", 276), true},
      {"among other files", {"-r", "other.pcap", "-r", "late.pcapng"},
       reading("late.pcapng", 1) + reading("late.pcapng", 113) + reading("other.pcap", 276), true},
      {"standard input among other files", {"-r", "other.pcap", "-r", "-"},
       reading("-", 1) + reading("-", 113) + reading("other.pcap", 276), true},
  };
  run_setup setup;
  setup.files["mixed.pcapng"] = mixed(false);
  setup.files["late.pcapng"] = mixed(true);
  setup.files["runs.pcapng"] = mixed(false, 5);
  setup.files["other.pcap"] = other_read();
  const run_result want = plain_read(words);
  ASSERT_EQ(want.status, 0);
  ASSERT_EQ(want.files.size(), 1u);
  setup.files["late.pcapng.gz"] = split_capture::compressed(setup.files["late.pcapng"], "gzip -c");
  if (setup.files["late.pcapng.gz"].empty()) GTEST_SKIP() << "gzip is not installed";
  // Standard input holds the form described at the start.
  setup.stdin_bytes = setup.files["mixed.pcapng"];
  for (const mixed_case &c : cases) {
    std::vector<std::string> args = {"-vv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), words.begin(), words.end());
    const run_result r = run_tool(args, setup);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    ASSERT_EQ(r.files.count(f_name), 1u) << c.name;
    EXPECT_EQ(r.files.at(f_name), want.files.at(f_name)) << c.name;
    EXPECT_EQ(r.files.size(), c.with_g ? 2u : 1u) << c.name;
    if (!c.with_g) {
      EXPECT_EQ(r.out, want.out) << c.name;
    }
  }
}

// Standard input cannot be read again: an interface of another link type
// described after frames is refused there, as libpcap refuses it.
TEST(MixedLinkTypes, LateInterfaceOnStandardInputIsRefused) {
  run_setup setup;
  setup.stdin_bytes = mixed(true);
  const run_result r = run_tool({"-r", "-"}, setup);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\\[error\\] failed processing packets: .*type 113")))
      << r.err;
}

// A block may hold a frame longer than libpcap ever hands; the frame path
// is built for those it hands, so the frame is cut to that length, as a
// snap length would cut it, and warned of as any cut frame.
TEST(MixedLinkTypes, FrameLongerThanLibpcapHandsIsCut) {
  pcapng_file file;
  const std::uint32_t eth = file.add_interface(link::ethernet);
  file.add_interface(link::linux_sll);
  file.frame(eth, ethernet(udp_packet("10.0.0.1", 1025, "10.0.0.2", 69, tftp::rrq("f"))) + fill(300000, 0));
  run_setup setup;
  setup.files["long.pcapng"] = file.file();
  const run_result r = run_tool({"-r", "long.pcapng"}, setup);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, reading("long.pcapng", 1) + reading("long.pcapng", 113) +
                       "[warning] only 262144 bytes of 300052 bytes were captured\n");
}

}  // namespace
