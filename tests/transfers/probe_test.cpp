// SPDX-License-Identifier: BSD-2-Clause
// A size probe: a read whose requester ends it with an ERROR once the
// option acknowledgement told it the size, before any DATA, and then asks
// for the same file again. It is a probe, apart from the errors, and
// --strict does not count it; any other read ended so is an error.

#include "exchange.h"

namespace golden {
namespace {

const endpoint again{"10.0.0.1", 1026};      // the requester's next port
const endpoint again_tid{"10.0.0.2", 3001};  // and the server's for it
const std::string aborted = "User aborted the transfer";

std::string line_of(const std::string &report, const std::string &needle) {
  const std::size_t at = report.find(needle);
  if (at == std::string::npos) return "";
  const std::size_t start = report.rfind('\n', at) + 1;
  return report.substr(start, report.find('\n', at) - start);
}

// The probe's opening: the request asks the size, the acknowledgement
// tells it.
void ask_size(exchange &x) {
  x.send(client, server, tftp::rrq("f", "octet", {{"tsize", "0"}}));
  x.send(server_tid, client, tftp::oack({{"tsize", "3"}}));
}

// The read of "f" after the probe, from the requester's next port.
void read_whole(exchange &x, const endpoint &from = again, const std::string &name = "f") {
  x.send(from, server, tftp::rrq(name));
  x.send(again_tid, from, tftp::data(1, text("end")));
  x.send(from, again_tid, tftp::ack(1));
}

struct probe_case {
  const char *name;
  void (*build)(exchange &);
  const char *state;  // of the transfer from the client's first port
  int strict_status;
};

const probe_case CASES[] = {
    {"AskedAgain",
     [](exchange &x) {
       ask_size(x);
       x.send(client, server_tid, tftp::error(8, aborted));
       read_whole(x);
     },
     "probe", 0},
    {"AskedAgainFromTheSamePort",
     [](exchange &x) {
       ask_size(x);
       x.send(client, server_tid, tftp::error(8, aborted));
       x.send(client, server, tftp::rrq("f"));
       x.send(again_tid, client, tftp::data(1, text("end")));
     },
     "probe", 0},
    // Not asked again: the client refused the options.
    {"OptionsRefused",
     [](exchange &x) {
       ask_size(x);
       x.send(client, server_tid, tftp::error(8, aborted));
     },
     "error", 5},
    {"AnotherNameAsked",
     [](exchange &x) {
       ask_size(x);
       x.send(client, server_tid, tftp::error(8, aborted));
       read_whole(x, again, "g");
     },
     "error", 5},
    {"AnotherRequesterAsks",
     [](exchange &x) {
       ask_size(x);
       x.send(client, server_tid, tftp::error(8, aborted));
       read_whole(x, {"10.0.0.9", 1026});
     },
     "error", 5},
    {"ServerSentTheError",
     [](exchange &x) {
       ask_size(x);
       x.send(server_tid, client, tftp::error(8, "no"));
       read_whole(x);
     },
     "error", 5},
    {"DataCameFirst",
     [](exchange &x) {
       x.send(client, server, tftp::rrq("f", "octet", {{"tsize", "0"}}));
       x.send(server_tid, client, tftp::oack({{"tsize", "600"}}));
       x.send(client, server_tid, tftp::ack(0));
       x.send(server_tid, client, tftp::data(1, fill(512, 'a')));
       x.send(client, server_tid, tftp::error(8, aborted));
       read_whole(x);
     },
     "error", 5},
    // Five seconds after its ERROR the transfer has ended as an error: the
    // request that comes later does not change what was told.
    {"AskedAgainAfterSilence",
     [](exchange &x) {
       ask_size(x);
       x.send(client, server_tid, tftp::error(8, aborted));
       x.pause(6000000);
       read_whole(x);
     },
     "error", 5},
};

void PrintTo(const probe_case &c, std::ostream *os) { *os << c.name; }

class Probe : public ::testing::TestWithParam<probe_case> {};

TEST_P(Probe, Verdict) {
  const probe_case &c = GetParam();
  exchange x;
  c.build(x);
  run_setup setup;
  setup.files["in.pcap"] = x.file();
  const run_result r = run_tool({"-r", "in.pcap", "--strict", "--report", "r"}, setup);
  EXPECT_EQ(r.status, c.strict_status);
  const std::string report = as_text(r.files.at("r"));
  const std::string first = line_of(report, "\"requester\":\"10.0.0.1:1025\"");
  EXPECT_NE(first.find(std::string("\"state\":\"") + c.state + "\""), std::string::npos) << report;
  const std::string summary = line_of(report, "\"type\":\"summary\"");
  EXPECT_NE(summary.find(std::string("\"probe\":") + (std::string(c.state) == "probe" ? "1" : "0")),
            std::string::npos)
      << summary;
}

INSTANTIATE_TEST_SUITE_P(Cases, Probe, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<probe_case> &info) { return std::string(info.param.name); });

// The probe's line and summary: the ERROR with who sent it, no missing
// range though a size was announced, and the totals with the probe apart.
// Its line comes first: it ends as the requester asks again.
TEST(Probe, ReportAndSummary) {
  exchange x;
  ask_size(x);
  x.send(client, server_tid, tftp::error(8, aborted));
  read_whole(x);
  run_setup setup;
  setup.files["in.pcap"] = x.file();
  const run_result r = run_tool({"-r", "in.pcap", "--summary", "--report", "r"}, setup);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, reading() +
                       "2 transfers: 1 complete, 0 incomplete, 0 error, 0 failed, 0 unanswered, 1 probe; 1 files, 3 "
                       "bytes\n"
                       "client 02:00:00:00:00:01 10.0.0.1 > 10.0.0.2: 2 transfers\n"
                       "  probe      read \"f\" at 0.000 s: 0 B of 3 B, ERROR 8 from client\n"
                       "             \"User aborted the transfer\"\n"
                       "  complete   read \"f\" at 0.003 s: 3 B in 2 ms, 1.5 kB/s\n");
  const std::string report = as_text(r.files.at("r"));
  const std::string probe = line_of(report, "\"state\":\"probe\"");
  EXPECT_NE(probe.find("\"state\":\"probe\",\"error\":{\"code\":8,\"message\":\"" + aborted +
                       "\",\"from\":\"requester\"},\"bytes\":0,\"missing\":{\"ranges\":[],\"end_seen\":false}"),
            std::string::npos)
      << probe;
  EXPECT_LT(report.find("\"state\":\"probe\""), report.find("\"state\":\"complete\""));
}

}  // namespace
}  // namespace golden
