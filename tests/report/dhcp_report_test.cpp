// SPDX-License-Identifier: BSD-2-Clause
// DHCP in the report: each reply that tells a client where to boot from is
// a line of its own, in the order seen among the transfers' lines, carrying
// the architecture and vendor class of the client's request; the trace and
// the carved files stay as without it.

#include <gtest/gtest.h>

#include <sstream>

#include "capture_builder.h"
#include "report_check.h"
#include "run_tool.h"

namespace {

using namespace capture_builder;

const bytes MAC = hex("52 54 00 aa bb 01");
const endpoint CLIENT_68{"0.0.0.0", 68}, BROADCAST_67{"255.255.255.255", 67};
const endpoint SERVER_67{"10.77.0.1", 67}, OFFERED_68{"10.77.0.98", 68};
const endpoint REQUESTER{"10.77.0.98", 1025}, TFTP_SERVER{"10.77.0.1", 69}, SERVER_TID{"10.77.0.1", 3000};

bytes option(std::uint8_t code, const bytes &value) { return bytes{code, static_cast<std::uint8_t>(value.size())} + value; }

bytes bootp(std::uint8_t op, const std::string &yiaddr, const std::string &siaddr, const std::string &file,
            const bytes &options) {
  bytes b = bytes{op, 1, 6, 0} + be32(0xc0ffee) + fill(4, 0) + be32(0) + be32(ipv4_addr(yiaddr)) +
            be32(ipv4_addr(siaddr)) + be32(0) + MAC + fill(10 + 64, 0);
  return b + text(file) + fill(128 - file.size(), 0) + hex("63 82 53 63") + options + hex("ff");
}

const bytes DISCOVER = bootp(1, "0.0.0.0", "0.0.0.0", "",
                             option(53, {1}) + option(93, be16(7)) +
                                 option(60, text("PXEClient:Arch:00007:UNDI:003010")));
const bytes OFFER = bootp(2, "10.77.0.98", "10.77.0.1", "efi64/syslinux.efi",
                          option(53, {2}) + option(54, be32(ipv4_addr("10.77.0.1"))));

// A read of "efi64/syslinux.efi" done in one block, between the discover
// and offer of a client and, after it, a second offer.
capture boot() {
  capture cap;
  cap.udp(CLIENT_68, BROADCAST_67, DISCOVER);
  cap.udp(SERVER_67, OFFERED_68, OFFER);
  cap.udp(REQUESTER, TFTP_SERVER, tftp::rrq("efi64/syslinux.efi"));
  cap.udp(SERVER_TID, REQUESTER, tftp::data(1, text("boot")));
  cap.udp(REQUESTER, SERVER_TID, tftp::ack(1));
  cap.udp(SERVER_67, OFFERED_68, OFFER);
  return cap;
}

std::string dhcp_line(int frame) {
  return "{\"type\":\"dhcp\",\"ts\":1700000000.00" + std::to_string(frame) +
         "000,\"mac\":\"52:54:00:aa:bb:01\",\"message\":\"offer\",\"server\":\"10.77.0.1\","
         "\"client_ip\":\"10.77.0.98\",\"next_server\":\"10.77.0.1\",\"server_name\":null,"
         "\"bootfile\":\"efi64/syslinux.efi\",\"arch\":7,\"vendor_class\":\"PXEClient:Arch:00007:UNDI:003010\"}";
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string kind(const std::string &line) {
  const auto at = line.find("\"type\":\"");
  return at == std::string::npos ? "?" : line.substr(at + 8, line.find('"', at + 8) - at - 8);
}

// To a file, where transfer lines wait for their digests, and to standard
// output: the same lines in the same order.
TEST(DhcpReport, RepliesInOrderAmongTransfers) {
  for (const std::string path : {"out.json", "-"}) {
    run_setup setup;
    setup.files["in.pcap"] = boot().file();
    const std::vector<std::string> args{"-r", "in.pcap", "--report", path};
    const run_result r = run_tool(args, setup);
    ASSERT_EQ(r.status, 0) << r.err;
    check_report(args, r);
    const std::vector<std::string> lines = lines_of(path == "-" ? r.out : as_text(r.files.at(path)));
    ASSERT_EQ(lines.size(), 5u) << path;
    EXPECT_EQ(kind(lines[0]), "run");
    EXPECT_EQ(lines[1], dhcp_line(1));
    EXPECT_EQ(kind(lines[2]), "transfer");
    EXPECT_EQ(lines[3], dhcp_line(5));
    EXPECT_EQ(kind(lines[4]), "summary");
  }
}

// The trace shows DHCP datagrams as before (at -vvv, as datagrams TFTP did
// not match), and the transfer is carved as without them.
TEST(DhcpReport, TraceAndFilesUnchanged) {
  capture plain;
  plain.udp(REQUESTER, TFTP_SERVER, tftp::rrq("efi64/syslinux.efi"));
  plain.udp(SERVER_TID, REQUESTER, tftp::data(1, text("boot")));
  plain.udp(REQUESTER, SERVER_TID, tftp::ack(1));
  run_setup with, without;
  with.files["in.pcap"] = boot().file();
  without.files["in.pcap"] = plain.file();
  const run_result a = run_tool({"-r", "in.pcap", "-vvv"}, with);
  const run_result b = run_tool({"-r", "in.pcap", "-vvv"}, without);
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.files, b.files);
  EXPECT_EQ(a.out,
            "XXX   0.0.0.0:68 > 255.255.255.255:67 \n"
            "XXX   10.77.0.1:67 > 10.77.0.98:68 \n" +
                b.out + "XXX   10.77.0.1:67 > 10.77.0.98:68 \n");
}

}  // namespace
