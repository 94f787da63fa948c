// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <string>

#include "capture_builder.h"
#include "output/output_name.h"
#include "output/output_settings.h"

namespace {

// Turns dotted IPv4 text into an ip_address through capture_builder's parser. Every caller here
// passes a four-part literal.
ip_address addr(const std::string &dotted) { return ip_address::from_v4(capture_builder::ipv4_addr(dotted)); }

class OutputName : public ::testing::Test {
 protected:
  // Puts the output settings back to their defaults after each test, so the format that
  // WithoutFileName switches off does not carry into the tests that follow.
  ~OutputName() override { output_configure({}); }

  // The server's port in the name is its transfer port once learnt, else
  // the port the request went to.
  std::string name_for(const std::string &filename, std::uint16_t dtid = 0) {
    // A dtid of 0 means "not learnt yet" and falls back to 69, so these tests cannot ask for a
    // learnt port of 0.
    return build_output_name(requester, {server_addr, dtid != 0 ? dtid : std::uint16_t{69}}, filename.c_str()).get();
  }

  endpoint_t requester{addr("192.168.1.10"), 2049};
  ip_address server_addr = addr("192.168.1.1");
};

TEST_F(OutputName, RequestPortUntilServerPortIsLearnt) {
  // Each address octet takes three digits and each port five, requester first. The slash and the
  // space of the file name each become "_".
  EXPECT_EQ(name_for("dir/boot file.0"), "192.168.001.010.02049-192.168.001.001.00069-dir_boot_file.0");
  EXPECT_EQ(name_for("dir/boot file.0", 50123), "192.168.001.010.02049-192.168.001.001.50123-dir_boot_file.0");
}

TEST_F(OutputName, WithoutFileName) {
  output_configure({false, false, false});  // as with -E
  const std::string name = name_for("dir/boot file.0", 50123);
  EXPECT_EQ(name, "192.168.001.010.02049-192.168.001.001.50123");
  // 43 bytes: two endpoints of 15 address characters, a dot and 5 port digits (21 each), joined by
  // one "-", with no trailing separator when the file name is left out.
  EXPECT_EQ(name.size(), 43u);
}

TEST_F(OutputName, OnlyLettersDigitsAndDotsSurvive) {
  const std::string endpoints = "192.168.001.010.02049-192.168.001.001.00069-";
  // Each byte of 0x80 or above becomes one "_".
  EXPECT_EQ(name_for("caf\xc3\xa9.TXT"), endpoints + "caf__.TXT");
  EXPECT_EQ(name_for(".."), endpoints + "..");
  // Dots are kept, but the slash turns to "_", so the name holds no path separator.
  EXPECT_EQ(name_for("../etc/passwd"), endpoints + ".._etc_passwd");
  EXPECT_EQ(name_for("a\\b:c*d~e-f_g"), endpoints + "a_b_c_d_e_f_g");
}

TEST_F(OutputName, FieldsAreZeroPadded) {
  requester = {addr("1.2.3.4"), 7};
  server_addr = addr("255.0.0.255");
  // Padding fills from the left: port 7 becomes "00007" and octet 0 becomes "000", while 65535
  // uses all five digits.
  EXPECT_EQ(name_for("x", 65535), "001.002.003.004.00007-255.000.000.255.65535-x");
}

TEST_F(OutputName, BroadcastRequestNamesTheBroadcastAddress) {
  server_addr = ip_address::limited_broadcast();
  EXPECT_EQ(name_for("f"), "192.168.001.010.02049-255.255.255.255.00069-f");
}

}  // namespace
