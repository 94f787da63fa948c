// SPDX-License-Identifier: BSD-2-Clause
// --strict, --expect, and the mistakes that get a clear answer instead of a hang or a
// riddle.

#include "tftp_golden.h"

namespace golden {
namespace {

// A read whose second block never comes: not complete.
capture cut_transfer() {
  capture cap;
  cap.udp(client, server, tftp::rrq("f"));
  cap.udp(server_tid, client, tftp::data(1, fill(512, 'a')));
  return cap;
}

TEST(Strict, StatusFiveWhenATransferIsNotComplete) {
  run_setup setup;
  setup.files["in.pcap"] = sample_transfer();
  EXPECT_EQ(run_tool({"-r", "in.pcap", "--strict"}, setup).status, 0);
  setup.files["in.pcap"] = cut_transfer().file();
  EXPECT_EQ(run_tool({"-r", "in.pcap"}, setup).status, 0);
  const run_result r = run_tool({"-r", "in.pcap", "--strict"}, setup);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, reading());
  // With a report too, and the report is as without --strict.
  EXPECT_EQ(run_tool({"-r", "in.pcap", "--strict", "--report", "r"}, setup).status, 5);
  // An unanswered request is not complete either.
  capture lone;
  lone.udp(client, server, tftp::rrq("f"));
  setup.files["in.pcap"] = lone.file();
  EXPECT_EQ(run_tool({"-r", "in.pcap", "--strict"}, setup).status, 5);
}

TEST(Strict, EarlierStatusesTakePrecedence) {
  run_setup setup;
  setup.files["in.pcap"] = cut_transfer().file_cut(10);
  // The loop fails on the cut record: 1, not 5.
  EXPECT_EQ(run_tool({"-r", "in.pcap", "--strict"}, setup).status, 1);
}

// --expect: status 5 unless a read or write of each name completed,
// whatever became of the other transfers; a warning for each name that did
// not, saying what became of it.
TEST(Expect, EachNameCompletedOrNamed) {
  capture refused = cut_transfer();
  const endpoint other{"10.0.0.1", 1027};
  refused.udp(other, server, tftp::rrq("g"));
  refused.udp({"10.0.0.2", 3002}, other, tftp::error(1, "File not found"));
  // Refused, then read whole from another port: one completed is enough.
  capture second_time;
  second_time.udp(client, server, tftp::rrq("f"));
  second_time.udp(server_tid, client, tftp::error(1, "File not found"));
  const endpoint again{"10.0.0.1", 1026};
  second_time.udp(again, server, tftp::rrq("f"));
  second_time.udp({"10.0.0.2", 3001}, again, tftp::data(1, text("end")));
  const std::string missing_h = warning("expected file missing: \"h\" was never requested");
  const struct {
    const char *name;
    bytes capture;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"complete", sample_transfer(), {"--expect", "f"}, 0, reading()},
      {"never requested", sample_transfer(), {"--expect", "h", "--expect", "f"}, 5, reading() + missing_h},
      // The other transfers do not count, as they would with --strict.
      {"another refused", refused.file(), {"--expect", "f", "--expect", "g", "--expect", "h"}, 5,
       reading() + warning("expected file failed: \"f\": 1 transfer, last state incomplete") +
           warning("expected file failed: \"g\": 1 transfer, last state error, ERROR 1 from server \"File not "
                   "found\"") +
           missing_h},
      {"refused then read", second_time.file(), {"--expect", "f", "--expect", "f"}, 0, reading()},
      // Compared as requested, byte for byte.
      {"other spelling", sample_transfer(), {"--expect", "/f"}, 5,
       reading() + warning("expected file missing: \"/f\" was never requested")},
  };
  for (const auto &c : cases) {
    run_setup setup;
    setup.files["in.pcap"] = c.capture;
    std::vector<std::string> args{"-r", "in.pcap"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run_tool(args, setup);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(Expect, NamesFromAList) {
  run_setup setup;
  setup.files["in.pcap"] = sample_transfer();
  // Blank lines are none; CR LF ends a line as LF does.
  setup.files["names"] = text("f\r\n\n\nf\n");
  EXPECT_EQ(run_tool({"-r", "in.pcap", "--expect-list", "names"}, setup).status, 0);
  setup.files["names"] = text("f\nboot/x\n");
  const run_result r = run_tool({"-r", "in.pcap", "--expect-list", "names", "--report", "r"}, setup);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, reading() + warning("expected file missing: \"boot/x\" was never requested"));
  // The warning is counted with the others.
  EXPECT_NE(as_text(r.files.at("r")).find("\"warnings\":1,"), std::string::npos);
  const run_result none = run_tool({"-r", "in.pcap", "--expect-list", "nosuch"}, setup);
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, error("unable to access file nosuch: No such file or directory"));
}

std::vector<golden_case> mistake_cases() {
  const std::vector<std::string> report_out{"--report", "-"};
  return {
      {.name = "TraceWithReportOnStandardOutput",
       .capture = sample_transfer(),
       .args = with_input({"-v", "--report", "-"}),
       .status = 2,
       .err = error("unable to write the report to standard output with -v")},
      {.name = "DumpWithReportOnStandardOutput",
       .capture = sample_transfer(),
       .args = with_input({"--report", "-", "-X"}),
       .status = 2,
       .err = error("unable to write the report to standard output with -X")},
      {.name = "FilterWordNamesAFile",
       .capture = sample_transfer(),
       .args = {"in.pcap"},
       .status = 2,
       .err = matches(quote(reading(1, "-")) + quote("[error] unable to compile pcap filter udp and in.pcap: ") +
                      ".*\n" + quote(error("in.pcap is a file: read it with -r in.pcap"))),
       .stdin_bytes = sample_transfer()},
  };
}

INSTANTIATE_TEST_SUITE_P(Mistakes, Golden, ::testing::ValuesIn(mistake_cases()), case_name());

}  // namespace
}  // namespace golden

namespace golden {
namespace {

// The summary a person reads: totals, then the client and a line a
// transfer in the order they began, wire text escaped; never on a pipe
// unless asked.
TEST(Summary, TotalsAndOneLineATransfer) {
  capture cap;
  cap.udp(client, server, tftp::rrq("f"));
  cap.udp(server_tid, client, tftp::error(1, "File not\nfound"));
  const endpoint other{"10.0.0.1", 1026};
  cap.udp(other, server, tftp::rrq("g"));
  run_setup setup;
  setup.files["in.pcap"] = cap.file();
  EXPECT_EQ(run_tool({"-r", "in.pcap"}, setup).err, reading());
  EXPECT_EQ(run_tool({"-r", "in.pcap", "--summary=never"}, setup).err, reading());
  const run_result r = run_tool({"-r", "in.pcap", "--summary"}, setup);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, reading() +
                       "2 transfers: 0 complete, 0 incomplete, 1 error, 0 failed, 1 unanswered, 0 probe; 0 files, 0 bytes\n"
                       "client 02:00:00:00:00:01 10.0.0.1 > 10.0.0.2: 2 transfers\n"
                       "  error      read \"f\" at 0.000 s: ERROR 1 from server \"File not\\x0afound\"\n"
                       "  unanswered read \"g\" at 0.002 s\n");
  EXPECT_EQ(run_tool({"-r", "in.pcap", "--summary=sometimes"}, setup).status, 1);
}

// After the totals, a line for each likely cause of a thin result, with its
// count: IPv6 read only with -6, DATA and ACK of no known transfer (the
// capture began mid-transfer), frames cut by the snap length, output files
// already there; each broken to fit 80 columns.
TEST(Summary, HintsPointToTheCause) {
  capture cap;
  cap.udp6({"fd00::1", 1025}, {"fd00::2", 69}, tftp::rrq("six"));
  cap.udp(server_tid, client, tftp::data(7, fill(512, 'a')));
  cap.udp(client, server_tid, tftp::ack(7));
  cap.frame(cap.wrap(ipv4("10.0.0.1", "10.0.0.2", udp(1025, 69, tftp::rrq("cut"))).build()), 2000);
  cap.udp(client, server, tftp::rrq("f"));
  cap.udp(server_tid, client, tftp::data(1, text("end")));
  run_setup setup;
  setup.files["in.pcap"] = cap.file();
  setup.files[out_name(client, server_tid, "f")] = text("there before");
  const run_result r = run_tool({"-r", "in.pcap", "--summary"}, setup);
  EXPECT_EQ(r.status, 0);
  ASSERT_NE(r.err.find("hint:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.find("hint:")),
      "hint: 1 IPv6 frames skipped: give -6 to read TFTP over IPv6\n"
      "hint: 2 DATA or ACK datagrams of no known transfer: the capture may have started\n"
      "      mid-transfer\n"
      "hint: 1 frames cut by the capture's snap length: capture them whole\n"
      "      (tcpdump -s 0)\n"
      "hint: 1 output files already existed and were left alone: give -f to overwrite,\n"
      "      or -o another folder\n");
  // Nothing to point to: no hint line.
  setup.files["in.pcap"] = sample_transfer();
  setup.files.erase(out_name(client, server_tid, "f"));
  EXPECT_EQ(run_tool({"-r", "in.pcap", "--summary"}, setup).err.find("hint:"), std::string::npos);
}

}  // namespace
}  // namespace golden
