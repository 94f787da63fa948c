// SPDX-License-Identifier: BSD-2-Clause
// A transfer's requester_mac: the hardware address its request frame came
// from, where the link header carries one, else null.

#include "tftp_golden.h"

namespace golden {
namespace {

std::string mac_of(const std::string &report) {
  const std::string key = "\"requester_mac\":";
  const std::size_t at = report.find(key);
  if (at == std::string::npos) return "absent";
  const std::size_t start = at + key.size();
  return report.substr(start, report.find(',', start) - start);
}

std::string report_of(const bytes &file, std::vector<std::string> args = {}) {
  run_setup setup;
  setup.files["in.pcap"] = file;
  args.insert(args.end(), {"-r", "in.pcap", "--report", "-"});
  const run_result r = run_tool(args, setup);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The builder's frames all come from 02:00:00:00:00:01.
TEST(RequesterMac, ByLinkType) {
  const std::string builder_mac = "\"02:00:00:00:00:01\"";
  const struct {
    const char *name;
    std::uint32_t link_type;
    std::string mac;
  } cases[] = {
      {"ethernet", link::ethernet, builder_mac},
      {"linux cooked", link::linux_sll, builder_mac},
      {"linux cooked v2", link::linux_sll2, builder_mac},
      {"raw", link::raw, "null"},
      {"ppp", link::ppp, "null"},
      {"loopback", link::null, "null"},
  };
  for (const auto &c : cases) EXPECT_EQ(mac_of(report_of(sample_transfer(c.link_type))), c.mac) << c.name;
}

// Tagged frames reach their handler past the tags; the address is read in
// front of them, on both ways a tagged frame takes (without and with -6).
TEST(RequesterMac, BehindVlanTags) {
  capture cap;
  const auto tagged = [&](const endpoint &from, const endpoint &to, const bytes &payload) {
    cap.frame(ethernet_tagged(udp_packet(from.addr, from.port, to.addr, to.port, payload), {0x88a8, 0x8100}));
  };
  tagged(client, server, tftp::rrq("f"));
  tagged(server_tid, client, tftp::data(1, text("end")));
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"-6"}})
    EXPECT_EQ(mac_of(report_of(cap.file(), args)), "\"02:00:00:00:00:01\"") << args.size();
}

// A request to the broadcast address becomes a transfer when a server
// answers: the requester's address is still its request's, not the
// server's frame's. A cooked header whose address is not an Ethernet one,
// and an address of zeros (a loopback interface), name no host.
TEST(RequesterMac, RequestFrameNotTheAnswers) {
  const bytes to_broadcast = udp_packet(client.addr, client.port, "255.255.255.255", 69, tftp::rrq("f"));
  const bytes answer = udp_packet(server_tid.addr, server_tid.port, client.addr, client.port, tftp::data(1, text("e")));
  const auto ether = [](const std::string &src, const bytes &packet) {
    return hex("ffffffffffff") + hex(src) + be16(0x0800) + packet;
  };
  capture broadcast;
  broadcast.frame(ether("52540012ab0c", to_broadcast));
  broadcast.frame(ether("0a0000000002", answer));
  EXPECT_EQ(mac_of(report_of(broadcast.file())), "\"52:54:00:12:ab:0c\"");

  capture zeros;
  zeros.frame(ether("000000000000", udp_packet(client.addr, client.port, server.addr, 69, tftp::rrq("f"))));
  EXPECT_EQ(mac_of(report_of(zeros.file())), "null");

  // Linux cooked v1 of a tunnel (hardware type 65534, no address).
  capture tunnel(link::linux_sll);
  tunnel.frame(be16(0) + be16(65534) + be16(0) + fill(8, 0) + be16(0x0800) +
               udp_packet(client.addr, client.port, server.addr, 69, tftp::rrq("f")));
  EXPECT_EQ(mac_of(report_of(tunnel.file())), "null");
}

}  // namespace
}  // namespace golden
