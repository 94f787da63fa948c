// SPDX-License-Identifier: BSD-2-Clause
#include "golden.h"

#include <regex>

namespace golden {

std::string quote(const std::string &literal) {
  static const std::string special = R"(\^$.|?*+()[]{}/)";
  std::string out;
  for (char c : literal) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string reading(int link_type, const std::string &path) {
  return "reading from file " + path + ", using datalink type " + std::to_string(link_type) + "\n";
}

std::string warning(const std::string &message) { return "[warning] " + message + "\n"; }
std::string debug(const std::string &message) { return "[debug] " + message + "\n"; }
std::string error(const std::string &message) { return "[error] " + message + "\n"; }

const std::string usage =
    "Usage: tftpcarve [OPTION]... [-r FILE]... [EXPRESSION]\n"
    "Reconstruct TFTP file contents from PCAP capture file.\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "   -r FILE           PCAP file to read (repeat to read several as one; may be compressed)\n"
    "   -V LIST           read the PCAP files named in LIST, one per line\n"
    "   -i INTERFACE      capture live on INTERFACE (any: every interface)\n"
    "   -p                do not put the interface into promiscuous mode\n"
    "   --buffer-size=KIB set the live capture's kernel buffer to KIB KiB (default 65536)\n"
    "   -f                overwrite existing files and the report\n"
    "   -c                print TFTP file contents to console\n"
    "   -E                exclude TFTP filename when reconstructing\n"
    "   -6                also reconstruct TFTP over IPv6\n"
    "   -v                print verbose TFTP exchanges (repeat up to three times)\n"
    "   -X                dump TFTP packet contents\n"
    "   -B                check packets for bad checksums\n"
    "   -d LEVEL          specify debugging level\n"
    "   -o FOLDER         write the reconstructed files into FOLDER\n"
    "   --report FILE     write a JSON Lines report of every transfer to FILE (- for standard output)\n"
    "   --hash LIST       digests of each file in the report: md5, sha1, sha256, comma-separated (sha256)\n"
    "   --strict          exit with status 5 when any transfer is not complete\n"
    "   --expect NAME     exit with status 5 unless a read or write of NAME completed (repeat for more)\n"
    "   --expect-list FILE  the same for each name in FILE, one per line\n"
    "   --summary[=WHEN]  print a summary on standard error: auto (a terminal), always, never, failures\n"
    "   --help            print this text\n"
    "   --version         print the version\n";

const endpoint client{"10.0.0.1", 1025};
const endpoint server{"10.0.0.2", 69};
const endpoint server_tid{"10.0.0.2", 3000};

// The same request as the first frame of `sample_transfer`, with a chosen IPv4 identification so
// that several requests can differ only in `id`.
bytes read_request(std::uint16_t id) { return udp_packet("10.0.0.1", 1025, "10.0.0.2", 69, tftp::rrq("f"), id); }

const std::string read_line = "READ  10.0.0.1:1025 > 10.0.0.2:69 \"f\" octet\n";

// A request datagram of exactly `size` bytes. rrq("f") is 2 + 2 + 6 = 10 bytes, and "p" with its
// NUL plus the value's NUL add 3, so fixed = 8 + 10 + 3 = 21. For size 100 the value is 79 'x'
// characters; `size` must be at least 21.
bytes padded_read_request_datagram(std::size_t size) {
  // 8 header bytes, then opcode, "f", "octet", "p" and the padding value.
  const std::size_t fixed = 8 + tftp::rrq("f").size() + 2 + 1;
  const bytes payload = tftp::rrq("f", "octet", {{"p", std::string(size - fixed, 'x')}});
  return udp(1025, 69, payload).build("10.0.0.1", "10.0.0.2");
}

// A filter expression meant to pass every packet of the capture: "greater 0" holds for any packet
// length.
const std::vector<std::string> pass_all{"ip", "or", "greater", "0"};

// The 515 bytes that `sample_transfer` carries: a full 512-byte block, then a 3-byte block.
bytes sample_content() { return fill(512, 'a') + text("end"); }

// Five frames in the given link type: a 512-byte block 1 that is not the last, then a 3-byte block
// 2 that is shorter and so ends the transfer.
bytes sample_transfer(std::uint32_t link_type) {
  capture cap(link_type);
  cap.udp(client, server, tftp::rrq("f"));
  cap.udp(server_tid, client, tftp::data(1, fill(512, 'a')));
  cap.udp(client, server_tid, tftp::ack(1));
  cap.udp(server_tid, client, tftp::data(2, text("end")));
  cap.udp(client, server_tid, tftp::ack(2));
  return cap.file();
}

// Client address and port, then the server's transfer port (3000, not 69), then the file name;
// each octet is padded to three digits and each port to five.
const std::string sample_name = "010.000.000.001.01025-010.000.000.002.03000-f";

// Puts "-r in.pcap" in front, which names the file that `Run` writes when a case has a capture.
std::vector<std::string> with_input(std::vector<std::string> args) {
  args.insert(args.begin(), {"-r", "in.pcap"});
  return args;
}

// Used by googletest to print a case parameter, so that failure messages show only its name.
void PrintTo(const golden_case &c, std::ostream *os) { *os << c.name; }

namespace {

// In regex mode `regex_match` must cover the whole output, so a pattern has to account for every
// line; otherwise the text must be equal byte for byte.
void expect_text(const char *what, const std::string &actual, const text_check &expected) {
  if (expected.regex) {
    EXPECT_TRUE(std::regex_match(actual, std::regex(expected.text)))
        << what << " does not match\n  expression: " << expected.text << "\n  actual:     " << actual;
  } else {
    EXPECT_EQ(actual, expected.text) << what;
  }
}

}  // namespace

// The names of the produced files are compared first, in the order the two containers hold them.
// The contents are then compared only for expected files that exist, since a missing file already
// fails the name check.
TEST_P(Golden, Run) {
  const golden_case &c = GetParam();
  run_setup setup;
  if (!c.capture.empty()) setup.files["in.pcap"] = c.capture;
  setup.dirs = c.dirs;
  setup.stdin_bytes = c.stdin_bytes;
  const run_result r = run_tool(c.args, setup);
  EXPECT_EQ(r.status, c.status);
  expect_text("standard output", r.out, c.out);
  expect_text("standard error", r.err, c.err);
  std::vector<std::string> names, expected_names;
  for (const auto &[name, content] : r.files) names.push_back(name);
  for (const auto &[name, content] : c.files) expected_names.push_back(name);
  EXPECT_EQ(names, expected_names) << "output files";
  for (const auto &[name, content] : c.files) {
    const auto found = r.files.find(name);
    if (found != r.files.end()) {
      EXPECT_EQ(as_text(found->second), as_text(content)) << "content of " << name;
    }
  }
}

}  // namespace golden
