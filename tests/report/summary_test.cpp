// SPDX-License-Identifier: BSD-2-Clause
// The summary on standard error: each client with what DHCP told it, its
// transfers in the order they began, a run of one outcome for one name
// rolled into a line; complete lines cut first when there are too many;
// --summary=failures; 80 columns.

#include <sstream>

#include "tftp_golden.h"

namespace golden {
namespace {

const bytes MAC_A = hex("52 54 00 aa bb 01");
const bytes MAC_B = hex("52 54 00 aa bb 02");

// A frame from `mac`, as a client's frames come.
void from(capture &cap, const bytes &mac, const endpoint &src, const endpoint &dst, const bytes &payload) {
  cap.frame(hex("02 00 00 00 00 09") + mac + be16(0x0800) + udp_packet(src.addr, src.port, dst.addr, dst.port, payload));
}

bytes option(std::uint8_t code, const bytes &value) { return bytes{code, static_cast<std::uint8_t>(value.size())} + value; }

bytes bootp(std::uint8_t op, const bytes &mac, const std::string &yiaddr, const std::string &siaddr,
            const std::string &file, const bytes &options) {
  bytes b = bytes{op, 1, 6, 0} + be32(0xc0ffee) + fill(4, 0) + be32(0) + be32(ipv4_addr(yiaddr)) +
            be32(ipv4_addr(siaddr)) + be32(0) + mac + fill(10 + 64, 0);
  return b + text(file) + fill(128 - file.size(), 0) + hex("63 82 53 63") + options + hex("ff");
}

// The client's discover (arch 7) and the offer naming a boot file and a
// next server.
void dhcp(capture &cap, const bytes &mac, const std::string &address, const std::string &next, const std::string &file) {
  from(cap, mac, {"0.0.0.0", 68}, {"255.255.255.255", 67},
       bootp(1, mac, "0.0.0.0", "0.0.0.0", "",
             option(53, {1}) + option(93, be16(7)) + option(60, text("PXEClient:Arch:00007:UNDI:003010"))));
  cap.udp({"10.77.0.1", 67}, {address, 68},
          bootp(2, mac, address, next, file, option(53, {2}) + option(54, be32(ipv4_addr("10.77.0.1")))));
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::size_t columns(const std::string &s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Client A, told by DHCP to read "efi64/syslinux.efi" from 10.77.0.1, asks
// 10.77.0.5 for "shim.efi", a read that ends after the "grub.cfg" it began
// later. Client B, of no DHCP, is refused "x" three times, reads it, and
// is refused once more; its first refusal comes between A's two reads.
capture two_clients() {
  capture cap;
  const endpoint a{"10.77.0.98", 1025}, a2{"10.77.0.98", 1026}, b{"10.0.0.7", 2000};
  const endpoint other{"10.77.0.5", 69}, other_tid{"10.77.0.5", 3000}, other_tid2{"10.77.0.5", 3001};
  const endpoint server{"10.77.0.1", 69};
  dhcp(cap, MAC_A, "10.77.0.98", "10.77.0.1", "efi64/syslinux.efi");
  from(cap, MAC_A, a, other, tftp::rrq("shim.efi"));
  cap.udp(other_tid, a, tftp::data(1, fill(512, 's')));
  from(cap, MAC_A, a, other_tid, tftp::ack(1));
  from(cap, MAC_B, b, server, tftp::rrq("x"));
  cap.udp({"10.77.0.1", 4000}, b, tftp::error(1, "File not found"));
  from(cap, MAC_A, a2, other, tftp::rrq("grub.cfg"));
  cap.udp(other_tid2, a2, tftp::data(1, text("menu")));
  from(cap, MAC_A, a2, other_tid2, tftp::ack(1));
  for (std::uint16_t i = 1; i <= 2; ++i) {
    from(cap, MAC_B, {"10.0.0.7", static_cast<std::uint16_t>(2000 + i)}, server, tftp::rrq("x"));
    cap.udp({"10.77.0.1", static_cast<std::uint16_t>(4000 + i)}, {"10.0.0.7", static_cast<std::uint16_t>(2000 + i)},
            tftp::error(1, "File not found"));
  }
  const endpoint b3{"10.0.0.7", 2003}, b4{"10.0.0.7", 2004};
  from(cap, MAC_B, b3, server, tftp::rrq("x"));
  cap.udp({"10.77.0.1", 4003}, b3, tftp::data(1, text("x")));
  from(cap, MAC_B, b3, {"10.77.0.1", 4003}, tftp::ack(1));
  from(cap, MAC_B, b4, server, tftp::rrq("x"));
  cap.udp({"10.77.0.1", 4004}, b4, tftp::error(1, "File not found"));
  cap.udp(other_tid, a, tftp::data(2, text("end")));
  from(cap, MAC_A, a, other_tid, tftp::ack(2));
  return cap;
}

const std::string TOTALS =
    "7 transfers: 3 complete, 0 incomplete, 4 error, 0 failed, 0 unanswered, 0 probe; 3 files, 520 bytes\n";

TEST(Summary, ClientsInTimeOrderRolledUpWithDhcpHints) {
  run_setup setup;
  setup.files["in.pcap"] = two_clients().file();
  const run_result r = run_tool({"-r", "in.pcap", "--summary"}, setup);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, reading() + TOTALS +
                       "client 52:54:00:aa:bb:01 10.77.0.98 > 10.77.0.5: 2 transfers, bootfile\n"
                       "    \"efi64/syslinux.efi\" next-server 10.77.0.1\n"
                       "    (arch 7, PXEClient:Arch:00007:UNDI:003010)\n"
                       "  hint: 2 requests went to 10.77.0.5, not to DHCP's next-server 10.77.0.1\n"
                       "  hint: first asked for \"shim.efi\", not DHCP's bootfile \"efi64/syslinux.efi\"\n"
                       "  complete   read \"shim.efi\" at 0.000 s: 515 B in 18 ms, 28.6 kB/s\n"
                       "  complete   read \"grub.cfg\" at 0.005 s: 4 B in 2 ms, 2 kB/s\n"
                       "client 52:54:00:aa:bb:02 10.0.0.7 > 10.77.0.1: 5 transfers\n"
                       "  error \u00d73   read \"x\" 0.003\u20130.011 s: ERROR 1 from server \"File not found\"\n"
                       "  complete   read \"x\" at 0.012 s: 1 B in 2 ms, 500 B/s\n"
                       "  error      read \"x\" at 0.015 s: ERROR 1 from server \"File not found\"\n");

  // Only what is not complete: client A is left out.
  const run_result failures = run_tool({"-r", "in.pcap", "--summary=failures"}, setup);
  EXPECT_EQ(failures.status, 0);
  EXPECT_EQ(failures.err, reading() + TOTALS +
                              "client 52:54:00:aa:bb:02 10.0.0.7 > 10.77.0.1: 5 transfers\n"
                              "  error \u00d73   read \"x\" 0.003\u20130.011 s: ERROR 1 from server \"File not found\"\n"
                              "  error      read \"x\" at 0.015 s: ERROR 1 from server \"File not found\"\n");
}

// Each client's lines, by the header that opens them.
std::map<std::string, std::vector<std::string>> by_client(const std::string &err) {
  std::map<std::string, std::vector<std::string>> clients;
  std::vector<std::string> *at = nullptr;
  for (const std::string &l : lines_of(err)) {
    if (l.starts_with("client ")) at = &clients[l.substr(7, 17)];
    else if (at && l.starts_with("  ")) at->push_back(l);
  }
  return clients;
}

std::size_t starting(const std::vector<std::string> &lines, const std::string &start) {
  std::size_t n = 0;
  for (const std::string &l : lines) n += l.starts_with(start);
  return n;
}

// Past 50 lines complete ones are cut, to the same number for each client,
// and every failure stays, however many.
TEST(Summary, CutKeepsEveryFailure) {
  const struct {
    int failures;
    std::size_t complete_kept;  // of each client's 40
  } cases[] = {{5, 22}, {60, 0}};
  for (const auto &c : cases) {
    capture cap;
    std::uint16_t port = 1024;
    const auto transfer = [&](const bytes &mac, const std::string &address, const std::string &name, bool ok) {
      const endpoint me{address, ++port}, them{"10.0.0.100", static_cast<std::uint16_t>(port + 20000)};
      from(cap, mac, me, {"10.0.0.100", 69}, tftp::rrq(name));
      cap.udp(them, me, ok ? tftp::data(1, text("x")) : tftp::error(1, "File not found"));
      if (ok) from(cap, mac, me, them, tftp::ack(1));
    };
    for (int i = 0; i < 40; ++i) {
      transfer(MAC_A, "10.0.0.1", "a" + std::to_string(i), true);
      transfer(MAC_B, "10.0.0.2", "b" + std::to_string(i), true);
    }
    for (int i = 0; i < c.failures; ++i) transfer(MAC_A, "10.0.0.1", "missing" + std::to_string(i), false);
    run_setup setup;
    setup.files["in.pcap"] = cap.file();
    const run_result r = run_tool({"-r", "in.pcap", "--summary"}, setup);
    EXPECT_EQ(r.status, 0);
    auto clients = by_client(r.err);
    ASSERT_EQ(clients.size(), 2u) << r.err;
    const std::string cut = "  \u2026 and " + std::to_string(40 - c.complete_kept) + " more complete";
    for (const std::string mac : {"52:54:00:aa:bb:01", "52:54:00:aa:bb:02"}) {
      EXPECT_EQ(starting(clients[mac], "  complete "), c.complete_kept) << c.failures << " " << mac;
      EXPECT_EQ(clients[mac].back(), cut) << c.failures << " " << mac;
    }
    EXPECT_EQ(starting(clients["52:54:00:aa:bb:01"], "  error "), static_cast<std::size_t>(c.failures));
    EXPECT_EQ(r.err.find("more\n"), std::string::npos) << "no failure hidden";
  }
}

// Every line fits 80 columns but the totals; a name is never broken, and
// one longer than a line stands alone on its own; a long ERROR text is cut.
TEST(Summary, FitsEightyColumns) {
  const std::string long_name = "pxelinux.cfg/" + std::string(50, 'n');
  const std::string longer_name = "boot/" + std::string(90, 'l');
  const std::string message = "file /srv/tftp/" + long_name + " not found for 10.0.0.1, nor anywhere else";
  capture cap;
  std::uint16_t port = 1024;
  for (const std::string &name : {long_name, longer_name, std::string("short")}) {
    const endpoint me{"10.0.0.1", ++port}, them{"10.0.0.2", static_cast<std::uint16_t>(port + 2000)};
    cap.udp(me, {"10.0.0.2", 69}, tftp::rrq(name));
    cap.udp(them, me, tftp::error(1, message));
  }
  run_setup setup;
  setup.files["in.pcap"] = cap.file();
  const run_result r = run_tool({"-r", "in.pcap", "--summary"}, setup);
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_EQ(lines.size() > 3, true) << r.err;
  std::size_t names_seen = 0;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    if (l.find("\"" + long_name + "\"") != std::string::npos) ++names_seen;
    if (l == std::string(13, ' ') + "\"" + longer_name + "\"") {
      ++names_seen;
      continue;
    }
    EXPECT_LE(columns(l), 80u) << l;
  }
  EXPECT_EQ(names_seen, 2u) << r.err;
  EXPECT_NE(r.err.find("\u2026\"\n"), std::string::npos) << "the message is cut: " << r.err;
  EXPECT_NE(r.err.find("  error      read \"short\" at 0.004 s: ERROR 1 from server \"file /srv/"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace golden
