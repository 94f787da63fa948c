// SPDX-License-Identifier: BSD-2-Clause
// DHCP as the boot story reads it: what a reply tells a client (next
// server, server name, boot file, with the options over the fixed fields
// and option 52's overload), what its request said of it, and hostile
// option bytes that must not be read past.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capture_builder.h"
#include "decode/dhcp.h"
#include "decode/dhcp_watch.h"
#include "report/dhcp_record.h"
#include "report/dhcp_told.h"

namespace {

using namespace capture_builder;

const bytes MAC = hex("52 54 00 aa bb 01");
const bytes COOKIE = hex("63 82 53 63");

// A BOOTP message built from a few named fields; `options` go after the
// magic cookie when `cookie` is set.
struct bootp {
  std::uint8_t op = 2;
  std::uint32_t xid = 0x1234abcd;
  std::uint8_t hlen = 6;
  std::string yiaddr = "10.77.0.98";
  std::string siaddr = "0.0.0.0";
  bytes sname;  // written into the 64-byte field, the rest zeros
  bytes file;   // into the 128-byte field
  bool cookie = true;
  bytes options = hex("ff");

  bytes build() const {
    bytes b = bytes{op, 1, hlen, 0} + be32(xid) + fill(4, 0) + be32(0) + be32(ipv4_addr(yiaddr)) +
              be32(ipv4_addr(siaddr)) + be32(0) + MAC + fill(10, 0);
    b += sname + fill(64 - sname.size(), 0);
    b += file + fill(128 - file.size(), 0);
    if (cookie) b += COOKIE + options;
    return b;
  }
};

bytes option(std::uint8_t code, const bytes &value) {
  return bytes{code, static_cast<std::uint8_t>(value.size())} + value;
}
bytes message_type(std::uint8_t type) { return option(53, bytes{type}); }
bytes server_id(const std::string &a) { return option(54, be32(ipv4_addr(a))); }

struct parsed {
  bool ok;
  dhcp_message_t m;
};

parsed parse(const bytes &payload) {
  parsed p{};
  p.ok = parse_dhcp(bytes_t{payload}, p.m);
  return p;
}

std::string record_of(const bytes &payload) {
  const parsed p = parse(payload);
  return p.ok ? dhcp_record(p.m, 1700000000000250) : "not dhcp";
}

// The record's fields after "message", as a case states them.
std::string line(const std::string &fields) {
  return "{\"type\":\"dhcp\",\"ts\":1700000000.000250,\"mac\":\"52:54:00:aa:bb:01\"," + fields + "}";
}

struct reply_case {
  const char *name;
  bytes payload;
  std::string record;
  bool tells_boot = true;
};

void PrintTo(const reply_case &c, std::ostream *os) { *os << c.name; }

class DhcpReply : public ::testing::TestWithParam<reply_case> {};

TEST_P(DhcpReply, Record) {
  const auto &c = GetParam();
  EXPECT_EQ(record_of(c.payload), c.record);
  const parsed p = parse(c.payload);
  EXPECT_EQ(p.ok && tells_boot(p.m), c.tells_boot);
}

bootp offer_with_file() {
  bootp b;
  b.siaddr = "10.77.0.1";
  b.file = text("efi64/syslinux.efi");
  b.options = message_type(2) + server_id("10.77.0.1") + hex("ff");
  return b;
}

bootp with_options(bootp b, const bytes &options) {
  b.options = options;
  return b;
}

const std::string NOTHING_ELSE = "\"arch\":null,\"vendor_class\":null";

INSTANTIATE_TEST_SUITE_P(
    Cases, DhcpReply,
    ::testing::Values(
        reply_case{"OfferWithSiaddrAndFile", offer_with_file().build(),
                   line("\"message\":\"offer\",\"server\":\"10.77.0.1\",\"client_ip\":\"10.77.0.98\","
                        "\"next_server\":\"10.77.0.1\",\"server_name\":null,\"bootfile\":\"efi64/syslinux.efi\"," +
                        NOTHING_ELSE)},
        // Options 66 and 67 name the server and the file over sname and file.
        reply_case{"AckOptionsOverFields", [] {
                     bootp b = offer_with_file();
                     b.sname = cstr("fixed-name");
                     b.options = message_type(5) + option(66, text("tftp.example")) +
                                 option(67, cstr("pxelinux.0")) + hex("ff");
                     return b.build();
                   }(),
                   line("\"message\":\"ack\",\"server\":null,\"client_ip\":\"10.77.0.98\",\"next_server\":"
                        "\"10.77.0.1\",\"server_name\":\"tftp.example\",\"bootfile\":\"pxelinux.0\"," +
                        NOTHING_ELSE)},
        // Option 66 alone: sname stays the file's server name only when 66 is absent.
        reply_case{"AckSnameFieldAlongsideOption67", [] {
                     bootp b;
                     b.sname = text("boot-server");
                     b.file = text("ignored");
                     b.options = message_type(5) + option(67, text("undionly.kpxe")) + hex("ff");
                     return b.build();
                   }(),
                   line("\"message\":\"ack\",\"server\":null,\"client_ip\":\"10.77.0.98\",\"next_server\":null,"
                        "\"server_name\":\"boot-server\",\"bootfile\":\"undionly.kpxe\"," + NOTHING_ELSE)},
        // Option 52 = 3: file and sname hold options; their text is not a name.
        reply_case{"OverloadBothFields", [] {
                     bootp b;
                     b.file = option(67, text("from-file-field")) + hex("ff");
                     b.sname = option(66, text("from-sname-field")) + hex("ff");
                     b.options = message_type(2) + option(52, bytes{3}) + hex("ff");
                     return b.build();
                   }(),
                   line("\"message\":\"offer\",\"server\":null,\"client_ip\":\"10.77.0.98\",\"next_server\":null,"
                        "\"server_name\":\"from-sname-field\",\"bootfile\":\"from-file-field\"," + NOTHING_ELSE)},
        // Option 52 = 1 with no 67 in the file field: no boot file at all,
        // the field's bytes are options, not a name.
        reply_case{"OverloadFileWithoutOption67", [] {
                     bootp b;
                     b.siaddr = "10.77.0.1";
                     b.file = option(12, text("hostname")) + hex("ff");
                     b.sname = text("sname-still-text");
                     b.options = message_type(2) + option(52, bytes{1}) + hex("ff");
                     return b.build();
                   }(),
                   line("\"message\":\"offer\",\"server\":null,\"client_ip\":\"10.77.0.98\",\"next_server\":"
                        "\"10.77.0.1\",\"server_name\":\"sname-still-text\",\"bootfile\":null," + NOTHING_ELSE)},
        // Plain BOOTP: no cookie, so no options.
        reply_case{"BootpWithoutCookie", [] {
                     bootp b = offer_with_file();
                     b.cookie = false;
                     return b.build();
                   }(),
                   line("\"message\":\"bootp\",\"server\":null,\"client_ip\":\"10.77.0.98\",\"next_server\":"
                        "\"10.77.0.1\",\"server_name\":null,\"bootfile\":\"efi64/syslinux.efi\"," + NOTHING_ELSE)},
        // The last option claims more bytes than are left: what came before
        // stands, the cut-off option is not read.
        reply_case{"OptionLengthPastTheEnd", with_options(offer_with_file(), message_type(2) + hex("43 40") + text("short")).build(),
                   line("\"message\":\"offer\",\"server\":null,\"client_ip\":\"10.77.0.98\",\"next_server\":"
                        "\"10.77.0.1\",\"server_name\":null,\"bootfile\":\"efi64/syslinux.efi\"," + NOTHING_ELSE)},
        // An option code with no length byte after it, padding before it.
        reply_case{"CodeWithoutLength", with_options(offer_with_file(), hex("00 00") + message_type(5) + hex("43")).build(),
                   line("\"message\":\"ack\",\"server\":null,\"client_ip\":\"10.77.0.98\",\"next_server\":"
                        "\"10.77.0.1\",\"server_name\":null,\"bootfile\":\"efi64/syslinux.efi\"," + NOTHING_ELSE)},
        // Options after END are not read; a server id of the wrong length is none.
        reply_case{"AfterEndIgnored", with_options(offer_with_file(), message_type(2) + option(54, hex("0a 00 00")) + hex("ff") + option(67, text("x"))).build(),
                   line("\"message\":\"offer\",\"server\":null,\"client_ip\":\"10.77.0.98\",\"next_server\":"
                        "\"10.77.0.1\",\"server_name\":null,\"bootfile\":\"efi64/syslinux.efi\"," + NOTHING_ELSE)},
        // Hostile bytes are kept for the JSON escaper: a control byte and a
        // byte that is not UTF-8, and a file field without a NUL in it.
        reply_case{"HostileTextEscaped", [] {
                     bootp b;
                     b.file = fill(128, 'a');
                     b.options = message_type(5) + option(66, text("\x1b[2J\xe9")) + hex("ff");
                     return b.build();
                   }(),
                   line("\"message\":\"ack\",\"server\":null,\"client_ip\":\"10.77.0.98\",\"next_server\":null,"
                        "\"server_name\":\"\\u001b[2J\\udce9\",\"bootfile\":\"" + std::string(128, 'a') + "\"," +
                        NOTHING_ELSE)},
        // A reply that tells nothing about booting (a lease renewed) makes no record.
        reply_case{"AckWithoutBootInformation", with_options(bootp{}, message_type(5) + hex("ff")).build(),
                   line("\"message\":\"ack\",\"server\":null,\"client_ip\":\"10.77.0.98\",\"next_server\":null,"
                        "\"server_name\":null,\"bootfile\":null," + NOTHING_ELSE),
                   false},
        reply_case{"NakIsNoBootReply", with_options(offer_with_file(), message_type(6) + hex("ff")).build(),
                   line("\"message\":\"other\",\"server\":null,\"client_ip\":\"10.77.0.98\",\"next_server\":"
                        "\"10.77.0.1\",\"server_name\":null,\"bootfile\":\"efi64/syslinux.efi\"," + NOTHING_ELSE),
                   false}));

TEST(DhcpParse, NotDhcp) {
  const bytes offer = offer_with_file().build();
  EXPECT_FALSE(parse(slice(offer, 0, 235)).ok) << "shorter than the fixed header";
  EXPECT_FALSE(parse(hex("00 03") + slice(offer, 2, 400)).ok) << "a TFTP DATA";
  EXPECT_FALSE(parse(hex("03") + slice(offer, 1, 400)).ok) << "op 3";
  EXPECT_TRUE(parse(slice(offer, 0, 236)).ok) << "the fixed header alone";
  bootp other_hardware;
  other_hardware.hlen = 16;
  EXPECT_NE(record_of(other_hardware.build()).find("\"mac\":null,"), std::string::npos) << "only a 6-byte chaddr is a MAC";
}

// A truncated payload is read only as far as it goes: each cut of a reply
// whose options are all in use parses (or not) without reading past it,
// which the sanitizer builds check.
TEST(DhcpParse, EveryCutStaysInside) {
  bootp b = offer_with_file();
  b.options = message_type(5) + option(52, bytes{3}) + option(66, text("s")) + option(67, text("f")) +
              option(93, be16(7)) + option(60, text("PXEClient")) + hex("ff");
  const bytes whole = b.build();
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    const bytes cut = slice(whole, 0, n);
    dhcp_message_t m;
    EXPECT_EQ(parse_dhcp(bytes_t{cut}, m), n >= 236) << n;
  }
}

// What a request said is joined to the reply with its transaction id, and
// to no other.
class DhcpWatch : public ::testing::Test {
 protected:
  void SetUp() override { dhcp_watch_clear(); }
  void TearDown() override { dhcp_watch_clear(); }

  static bool see(const bytes &payload, std::uint16_t sport, std::uint16_t dport) {
    datagram_ends ends;
    ends.src = ip_address::from_v4(0x0a4d0001);
    ends.sport = sport;
    ends.dport = dport;
    return watch_dhcp(bytes_t{payload}, ends, false);
  }

  static bytes request(std::uint32_t xid) {
    bootp b;
    b.op = 1;
    b.xid = xid;
    b.yiaddr = "0.0.0.0";
    b.options = message_type(1) + option(93, be16(7)) + option(60, text("PXEClient:Arch:00007:UNDI:003010")) +
                hex("ff");
    return b.build();
  }

  static const dhcp_told_t *told() {
    std::array<std::uint8_t, 6> mac{};
    std::copy(MAC.begin(), MAC.end(), mac.begin());
    return dhcp_told(mac);
  }
};

TEST_F(DhcpWatch, ReplyCarriesItsRequestsArchAndVendorClass) {
  ASSERT_TRUE(see(request(0x1234abcd), 68, 67));
  EXPECT_EQ(told(), nullptr) << "a request tells no boot";
  ASSERT_TRUE(see(offer_with_file().build(), 67, 68));
  const dhcp_told_t *t = told();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->arch, 7);
  EXPECT_EQ(t->vendor_class.view(), "PXEClient:Arch:00007:UNDI:003010");
  EXPECT_EQ(t->bootfile.view(), "efi64/syslinux.efi");
}

TEST_F(DhcpWatch, OtherTransactionOrClientJoinsNothing) {
  see(request(0x99), 68, 67);
  see(offer_with_file().build(), 67, 68);
  ASSERT_NE(told(), nullptr);
  EXPECT_FALSE(told()->arch.has_value());
  EXPECT_TRUE(told()->vendor_class.empty());

  // The same xid from another client's request.
  bytes other = request(0x1234abcd);
  other[28 + 5] ^= 1;
  see(other, 68, 67);
  see(offer_with_file().build(), 67, 68);
  EXPECT_FALSE(told()->arch.has_value());
}

TEST_F(DhcpWatch, ProxyDhcpOnPort4011) {
  bootp ack = offer_with_file();
  ack.yiaddr = "0.0.0.0";
  ack.options = message_type(5) + option(60, text("PXEClient")) + option(43, hex("06 01 08 ff")) + hex("ff");
  see(request(0x1234abcd), 68, 4011);
  EXPECT_TRUE(see(ack.build(), 4011, 68));
  const dhcp_told_t *t = told();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->vendor_class.view(), "PXEClient:Arch:00007:UNDI:003010") << "the client's, not the server's";
  EXPECT_EQ(t->type, 5);
}

TEST_F(DhcpWatch, OnlyTheDhcpPorts) {
  const bytes offer = offer_with_file().build();
  EXPECT_FALSE(see(offer, 1067, 1068));
  EXPECT_EQ(told(), nullptr);
  EXPECT_FALSE(see(tftp::data(1, fill(300, 1)), 4011, 68)) << "a TFTP message on a DHCP port is left to TFTP";
}

// DHCPv6: the boot file URL of an ADVERTISE or a REPLY, the client from its
// DUID, the address from IA_NA; the architecture and vendor class from the
// SOLICIT with the same transaction id.
bytes option6(std::uint16_t code, const bytes &value) {
  return be16(code) + be16(static_cast<std::uint16_t>(value.size())) + value;
}
const bytes DUID_LL = option6(1, hex("00 03 00 01") + MAC);

TEST(Dhcp6, AdvertiseWithBootFileUrl) {
  const bytes advertise = hex("02 0a 0b 0c") + DUID_LL +
                          option6(3, fill(12, 0) + option6(5, ipv6_addr("fd00::98") + fill(8, 0))) +
                          option6(59, text("tftp://[fd00::1]/bootx64.efi"));
  dhcp_message_t m;
  ASSERT_TRUE(parse_dhcp6(bytes_t{advertise}, m));
  EXPECT_TRUE(tells_boot(m));
  EXPECT_EQ(m.xid, 0x0a0b0cu);
  EXPECT_EQ(dhcp_record(m, 0),
            "{\"type\":\"dhcp\",\"ts\":0.000000,\"mac\":\"52:54:00:aa:bb:01\",\"message\":\"advertise\","
            "\"server\":null,\"client_ip\":\"fd00::98\",\"next_server\":null,\"server_name\":null,"
            "\"bootfile\":\"tftp://[fd00::1]/bootx64.efi\",\"arch\":null,\"vendor_class\":null}");
}

TEST(Dhcp6, SolicitJoinedToReply) {
  dhcp_watch_clear();
  const bytes solicit = hex("01 0a 0b 0c") + DUID_LL + option6(61, be16(16)) +
                        option6(16, be32(343) + be16(9) + text("PXEClient") + be16(1) + text("x"));
  const bytes reply = hex("07 0a 0b 0c") + DUID_LL + option6(59, text("http://[fd00::1]/boot.efi"));
  datagram_ends ends;
  const bytes server = ipv6_addr("fd00::1");
  ends.src = ip_address::from_v6(server.data());
  ends.sport = 547, ends.dport = 546;
  ASSERT_TRUE(watch_dhcp(bytes_t{solicit}, ends, true));
  ASSERT_TRUE(watch_dhcp(bytes_t{reply}, ends, true));
  std::array<std::uint8_t, 6> mac{};
  std::copy(MAC.begin(), MAC.end(), mac.begin());
  const dhcp_told_t *t = dhcp_told(mac);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->arch, 16);
  EXPECT_EQ(t->vendor_class.view(), "PXEClient");
  EXPECT_EQ(t->server.size, 16) << "the server is the reply's source";
  EXPECT_FALSE(watch_dhcp(bytes_t{reply}, ends, false)) << "not DHCPv4 on these ports";
  dhcp_watch_clear();
}

TEST(Dhcp6, BrokenOptionsStayInside) {
  dhcp_message_t m;
  // A URL option claiming more than is left, an IA_NA too short for its
  // fixed part, a DUID-LL of a 5-byte address.
  const bytes reply = hex("07 00 00 01") + option6(1, hex("00 03 00 01 01 02 03 04 05")) + option6(3, fill(8, 0)) +
                      be16(59) + be16(200) + text("tftp://x");
  ASSERT_TRUE(parse_dhcp6(bytes_t{reply}, m));
  EXPECT_FALSE(m.has_mac);
  EXPECT_FALSE(m.client_ip.present());
  EXPECT_TRUE(m.bootfile.empty());
  EXPECT_FALSE(parse_dhcp6(bytes_t{hex("00 03 00 01")}, m)) << "type 0";
  EXPECT_FALSE(parse_dhcp6(bytes_t{hex("0e 00 00 01")}, m)) << "type 14";
  EXPECT_TRUE(parse_dhcp6(bytes_t{hex("0c 00 00 01") + fill(30, 0xff)}, m)) << "a relay message, skipped";
  EXPECT_FALSE(tells_boot(m));
}

}  // namespace
