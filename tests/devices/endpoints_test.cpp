// Endpoint texts and device keys as the console and the legacy import enter them.
#include "devices/endpoints.h"

#include <gtest/gtest.h>
#include "api/device_forms.h"

namespace {

using devices::Endpoint;

// The endpoint of the console's card-machine form with these fields.
base::Outcome<Endpoint> tcp_form(const char* branch, const char* address, const char* port, const char* node) {
  // The transport field is left out here, so these forms also rely on TCP being what a form
  // without it means.
  return devices::parse_device_transport(
      api::transport_form({{"branch", branch}, {"host", address}, {"port", port}, {"node", node}}));
}
base::Outcome<Endpoint> serial_form(const char* branch, const char* com, const char* node) {
  return devices::parse_device_transport(
      api::transport_form({{"transport", "serial"}, {"branch", branch}, {"com", com}, {"node", node}}));
}

// In each row one of the last two fields is null: a row gives either the normalised endpoint or
// the refusal text, and the test branches on which one is set.
struct Case {
  const char* branch;
  const char* address;
  const char* port;
  const char* node;
  const char* want_endpoint;  // null: refused
  const char* want_refusal;
};

TEST(DeviceEndpoints, TcpFormsAreNormalisedOrRefusedWithTheirTexts) {
  // The rows fix the edges. Spaces are trimmed, IPv6 is shortened, lowercased and bracketed, and
  // branch 7 adds the prefix b7/ while branch 0 adds none, though 00 is refused. Ports 0 and 65536
  // lie just outside the range. Nodes 0 and 255 get the text about broadcast nodes, but 256 and x
  // get the shorter one.
  const Case cases[] = {
      {"", " 10.0.0.5 ", "1621", "3", "10.0.0.5:1621", nullptr},
      {"", "2001:DB8:0:0:0:0:0:1", "80", "1", "[2001:db8::1]:80", nullptr},
      {"", "::FFFF:10.1.2.3", "4001", "1", "[::ffff:10.1.2.3]:4001", nullptr},
      {" 7 ", "192.168.0.9", " 1621 ", " 12 ", "b7/192.168.0.9:1621", nullptr},
      {"0", "192.168.0.9", "1621", "1", "192.168.0.9:1621", nullptr},
      {"", "controller.local", "1621", "1", nullptr, "請填寫有效 IPv4 或 IPv6 位址"},
      {"", "fe80::1%eth0", "1621", "1", nullptr, "請填寫有效 IPv4 或 IPv6 位址"},
      {"", "0.0.0.0", "1621", "1", nullptr, "不可使用未指定、廣播或多播位址"},
      {"", "255.255.255.255", "1621", "1", nullptr, "不可使用未指定、廣播或多播位址"},
      {"", "224.0.0.1", "1621", "1", nullptr, "不可使用未指定、廣播或多播位址"},
      {"", "239.255.255.255", "1621", "1", nullptr, "不可使用未指定、廣播或多播位址"},
      {"", "::", "1621", "1", nullptr, "不可使用未指定、廣播或多播位址"},
      {"", "ff02::1", "1621", "1", nullptr, "不可使用未指定、廣播或多播位址"},
      {"", "240.0.0.1", "1621", "1", "240.0.0.1:1621", nullptr},
      {"", "10.0.0.5", "0", "1", nullptr, "連接埠須為 1~65535"},
      {"", "10.0.0.5", "65536", "1", nullptr, "連接埠須為 1~65535"},
      {"", "10.0.0.5", "-1", "1", nullptr, "連接埠須為 1~65535"},
      {"", "10.0.0.5", "1621", "0", nullptr, "站號須為 1~254，不使用廣播站號"},
      {"", "10.0.0.5", "1621", "255", nullptr, "站號須為 1~254，不使用廣播站號"},
      {"", "10.0.0.5", "1621", "256", nullptr, "站號須為 1~254"},
      {"", "10.0.0.5", "1621", "x", nullptr, "站號須為 1~254"},
      {"-3", "10.0.0.5", "1621", "1", nullptr, "分店無效"},
      {"two", "10.0.0.5", "1621", "1", nullptr, "分店無效"},
      {"00", "10.0.0.5", "1621", "1", nullptr, "分店無效"},
      // The address is checked before the branch.
      {"-3", "bad", "1621", "1", nullptr, "請填寫有效 IPv4 或 IPv6 位址"},
  };
  for (const auto& c : cases) {
    // Adds the row's inputs to a failure message, since all rows share the same assertions. A
    // failed ASSERT leaves the test, so later rows are then not run.
    SCOPED_TRACE(std::string(c.branch) + "|" + c.address + "|" + c.port + "|" + c.node);
    auto r = tcp_form(c.branch, c.address, c.port, c.node);
    if (c.want_endpoint) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->address, c.want_endpoint);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.want_refusal);
    }
  }
  // The table compares addresses only; this shows that the node text is trimmed and read as the
  // number 12.
  auto twelve = tcp_form("", "10.0.0.5", "1621", " 12 ");
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->node, 12);
}

TEST(DeviceEndpoints, SerialPortsAreLocalOnlyAndNormalised) {
  // Trimming, upper case and dropping the leading zeros turn com003 into COM3, so different
  // spellings of a port give one key.
  auto com = serial_form("", " com003 ", "4");
  ASSERT_TRUE(com);
  EXPECT_EQ(*com, (Endpoint{"COM3", 4}));
  // Branch 0 means this host, as an empty branch does, so a serial port is allowed.
  EXPECT_TRUE(serial_form("0", "COM1", "1"));

  // The branch is refused before the port is looked at, whatever text it is.
  for (const char* other : {"2", "00", "two"}) {
    auto branch = serial_form(other, "not a port", "0");
    ASSERT_FALSE(branch);
    EXPECT_EQ(branch.error().text, "USB 轉接器須接在這台主機上；分店卡機請使用 TCP/IP");
  }
  auto bad = serial_form("", "/dev/ttyS0", "1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "請填寫有效的 COM 埠，例如 COM3");
  auto node = serial_form("", "COM3", "255");
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().text, "站號須為 1~254，不使用廣播站號");
}

TEST(DeviceEndpoints, DeviceKeyIsEndpointAtNode) {
  EXPECT_EQ(devices::format_device_key("COM3", 12), "COM3@12");
  // The branch prefix is already part of the endpoint, so the same address and node in two
  // branches have different keys.
  EXPECT_EQ(devices::format_device_key("b2/192.168.0.9:1621", 12), "b2/192.168.0.9:1621@12");
}

TEST(DeviceTransport, FormFieldsChooseTheEndpointBuilder) {
  struct Case {
    http::ParamMap form;
    const char* endpoint;  // null: refused with `refusal`
    const char* refusal;
  } cases[] = {
      {{{"host", "10.0.0.5"}, {"port", "1621"}, {"node", "3"}}, "10.0.0.5:1621", nullptr},
      {{{"transport", "tcp"}, {"branch", "2"}, {"host", "10.0.0.5"}, {"port", "1621"}, {"node", "3"}},
       "b2/10.0.0.5:1621", nullptr},
      {{{"transport", "serial"}, {"com", "com7"}, {"node", "1"}}, "COM7", nullptr},
      {{{"transport", "serial"}, {"branch", "2"}, {"com", "COM7"}, {"node", "1"}}, nullptr,
       "USB 轉接器須接在這台主機上；分店卡機請使用 TCP/IP"},
      {{{"transport", "usb"}, {"com", "COM7"}, {"node", "1"}}, nullptr, "請選擇有效的卡機連線方式"},
  };
  // The first row names no transport and is treated as TCP. In the last row the port and node are
  // usable, so the unknown transport alone causes the refusal.
  for (const auto& c : cases) {
    auto r = devices::parse_device_transport(api::transport_form(c.form));
    if (c.endpoint) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->address, c.endpoint);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.refusal);
    }
  }
}

}  // namespace
