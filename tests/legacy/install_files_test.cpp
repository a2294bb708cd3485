/*
 * Checks the readers of what an installation of the older software leaves behind: polling flags,
 * names in fixed-size UTF-16 records, door groups, user aliases and connection texts. File
 * contents are built in memory as byte strings, so offsets and record sizes are spelled out in the
 * tests. The registry tests replace the registry with a JSON fixture, and the folder test changes
 * environment variables. Both are state shared by the whole process, so they are cleared again at
 * the end and later tests do not see them.
 */
#include "legacy/install_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "legacy/legacy_fields.h"
#include "legacy/legacy_files_fixture.h"
#include "platform/user_registry.h"

namespace {

using legacy_test::name_records;
using Pairs = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

TEST(LegacyUtf16Field, Reads) {
  // The length is given because a plain literal would end at its first zero byte.
  const std::string ab("A\0B\0", 4);
  EXPECT_EQ(legacy::read_utf16_field(ab, 0, 4), "AB");  // no zero unit: every unit of the field
  EXPECT_EQ(legacy::read_utf16_field(std::string("\0\0A\0", 4), 0, 4), "");
  EXPECT_EQ(legacy::read_utf16_field(std::string("A\0\0\0B\0", 6), 0, 6), "A");
  EXPECT_EQ(legacy::read_utf16_field(std::string("A\0B", 3), 0, 4), "A");  // a cut-off unit is not read
  // 00 D8 is the lone surrogate D800, which becomes U+FFFD, EF BF BD in UTF-8. The literals are
  // split because A is a hex digit and would be read as part of the escape.
  EXPECT_EQ(legacy::read_utf16_field(std::string("\0\xD8" "A\0", 4), 0, 4), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(legacy::read_utf16_field(std::string(" \0A\0 \0", 6), 0, 6), " A ");
  // read_text_field trims the blanks that read_utf16_field keeps.
  EXPECT_EQ(legacy::read_text_field(std::string(" \0A\0 \0", 6), 0, 6), "A");
  EXPECT_EQ(legacy::read_u16_le(std::string("\x01\xE0\x01", 3), 1), 480);
}

TEST(LegacyPollingNodes, Parses) {
  struct Case {
    const char* what;
    std::string text;
    Pairs pairs;
  };
  const std::string filler(300, '0');
  // A character's position in the flags line is the node, and the area counts up with each block.
  // Nodes run from 1 to 254, so a 1 at position 0, 255 or 256 gives nothing. Once a line feed
  // follows the flags, a line "Type:" in that exact case is needed; without it the area is dropped
  // and reading stops, but the areas before it stay.
  const std::vector<Case> cases = {
      {"flags 0110", "0110\r\nType:\r\nx\r\n", {{0, 1}, {0, 2}}},
      {"two areas", "01\nType:\nx\n001\nType:\n\n", {{0, 1}, {1, 2}}},
      {"flags only", "  0101  ", {{0, 1}, {0, 3}}},
      {"type: in lower case", "0110\ntype:\nx\n", {}},
      {"stops at a bad area", "01\nType:\nx\n01\nTYPE\n", {{0, 1}}},
      {"1 at 0 and 255", "1" + std::string(254, '0') + "1" + "1", {}},
      {"1 at 254", std::string(254, '0') + "1", {{0, 254}}},
      {"multibyte characters count once", "前1", {{0, 1}}},
      {"a line feed after the flags opens a type line", "01\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy::parse_polling_nodes(c.text), c.pairs) << c.what;
}

TEST(LegacyControllerName, FromIdNames) {
  // Records of 72 bytes, 256 to an area: area 1, node 12 is record 268, the last one here, and
  // node 13 would be record 269.
  std::string names(72 * (256 + 13), '\0');
  legacy_test::put_utf16(names, 72 * 5, u"前門");
  // This text counts as no name and gives the default; the two near misses below are kept as
  // names.
  legacy_test::put_utf16(names, 72 * 6, u"01.002");
  legacy_test::put_utf16(names, 72 * 7, u"1.002");
  legacy_test::put_utf16(names, 72 * 8, u"01.0020");
  legacy_test::put_utf16(names, 72 * (256 + 12), u"二樓");
  struct Case {
    std::uint8_t area, node;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{0, 5, "5-前門"},
                                         {0, 6, "6-701 卡機"},
                                         {0, 7, "7-1.002"},
                                         {0, 8, "8-01.0020"},
                                         {0, 12, "12-701 卡機"},
                                         {1, 12, "12-二樓"},
                                         {1, 13, "13-701 卡機"}})  // record past the end of the file
    EXPECT_EQ(legacy::controller_display_name(names, c.area, c.node), c.name);
  EXPECT_EQ(legacy::controller_display_name(std::nullopt, 0, 5), "5-701 卡機");
}

TEST(LegacyDoorGroups, Decodes) {
  const auto dor = name_records(44, {u"零", u"大門", u"", u"側門"});
  const auto dgn = name_records(256, {u"", u"一般"});  // 512 bytes: group 1 only
  // Doors are bits in a mask after two leading bytes: door 4095 is bit 7 of mask byte 511, the
  // last byte of a 514-byte record. 256 such records make 131584 bytes, and one byte less or more
  // is refused.
  auto groups = legacy::decode_door_groups(legacy_test::door_group_file({{1, {0, 3, 4095}}, {2, {1}}}), dgn, dor);
  ASSERT_TRUE(groups);
  // Record 0 is left out, so group n sits at index n - 1, and groups without doors are listed too.
  ASSERT_EQ(groups->size(), 255u);
  // Door 4095 lies past the end of the door names, so it keeps its number with an empty name.
  EXPECT_EQ((*groups)[0], (legacy::LegacyDoorGroup{1, "一般", {{0, "零"}, {3, "側門"}, {4095, ""}}}));
  EXPECT_EQ((*groups)[1], (legacy::LegacyDoorGroup{2, "", {{1, "大門"}}}));
  EXPECT_EQ((*groups)[254], (legacy::LegacyDoorGroup{255, "", {}}));
  for (std::size_t size : {131583u, 131585u})
    EXPECT_FALSE(legacy::decode_door_groups(std::string(size, '\0'), dgn, dor)) << size;

  // Door 0 has a name in a group although the list of door names leaves record 0 out.
  EXPECT_EQ(legacy::decode_door_names(dor), (std::map<std::uint16_t, std::string>{{1, "大門"}, {3, "側門"}}));
}

TEST(LegacyUsrAliases, OnlyUnnamedPositionsWithData) {
  // Records are 576 bytes, with the name at 56 and the alias at 204. Position 1 has a name, so its
  // alias is left out; position 3 has data but neither text, so it is listed with an empty alias.
  std::string usr(576 * 4, '\0');
  legacy_test::put_utf16(usr, 576 * 0 + 204, u"零號");     // record 0 is never read
  legacy_test::put_utf16(usr, 576 * 1 + 56, u"王小明");
  legacy_test::put_utf16(usr, 576 * 1 + 204, u"小明");
  legacy_test::put_utf16(usr, 576 * 2 + 204, u"訪客");
  usr[576 * 3 + 2] = 7;  // data, no name, no alias
  // The 7 bytes added at the end make no whole record and are ignored.
  EXPECT_EQ(legacy::decode_usr_aliases(usr + "partial"), (std::map<std::uint16_t, std::string>{{2, "訪客"}, {3, ""}}));
}

TEST(LegacyPortEndpoint, ConnectionTexts) {
  struct Case {
    const char* text;
    std::uint8_t node;
    std::string endpoint;  // empty: refused
  };
  // COM names are trimmed and put in capitals. A host without a port gets 1621, for node 3 and
  // node 4 alike. The colons of fe80::1 are not taken for a port separator, and brackets are added
  // so that the port can follow.
  for (const Case& c : std::vector<Case>{{"COM3", 1, "COM3"},
                                         {" com4 ", 2, "COM4"},
                                         {"192.168.1.20", 3, "192.168.1.20:1621"},
                                         {"192.168.1.20:4001", 3, "192.168.1.20:4001"},
                                         {"fe80::1", 4, "[fe80::1]:1621"},
                                         {"COM", 1, ""},
                                         {"192.168.1.20:", 1, ""}}) {
    auto r = legacy::legacy_port_endpoint(c.text, c.node);
    if (c.endpoint.empty())
      EXPECT_FALSE(r) << c.text;
    else
      EXPECT_EQ(r ? *r : "refused: " + r.error().text, c.endpoint) << c.text;
  }
  EXPECT_EQ(legacy::legacy_port_endpoint("192.168.1.20:", 1).error().text, "連接埠須為 1~65535");
}

class LegacyRegistryAreas : public ::testing::Test {
 protected:
  // Runs after a failed assertion as well, so the fixture does not stay in place for later tests.
  void TearDown() override { platform::user_registry::use_fixture_for_tests(std::nullopt); }
};

TEST_F(LegacyRegistryAreas, CurrentUserFirstThenUserHives) {
  const std::string long_text(260, 'x');  // 521 bytes and more with the terminator
  platform::user_registry::use_fixture_for_tests(R"({
    "HKEY_CURRENT_USER": {"Software\\SOYAL\\701Server\\Comm": {"PortArea00": "COM3", "PortArea02": "  ",
                           "PortArea03": 1621, "PortArea04": ")" + long_text + R"("}},
    "HKEY_USERS": {"S-1-5-21-1\\Software\\SOYAL\\701Server\\Comm": {"PortArea00": "COM9", "PortArea02": "10.0.0.2"},
                   "S-1-5-21-2\\Software\\SOYAL\\701Server\\Comm": {"PortArea05": "10.0.0.5:4001\u0000"}}})");
  // A user hive holds COM9 for this area, but the value of the current user wins.
  EXPECT_EQ(legacy::registry_area_connection(0), "COM3");
  EXPECT_EQ(legacy::registry_area_connection(1), std::nullopt);
  EXPECT_EQ(legacy::registry_area_connection(2), "10.0.0.2");  // blank counts as missing
  EXPECT_EQ(legacy::registry_area_connection(3), std::nullopt);  // a DWORD is no connection text
  EXPECT_EQ(legacy::registry_area_connection(4), std::nullopt);  // does not fit the buffer
  // Found in the second user hive; its trailing zero character is gone.
  EXPECT_EQ(legacy::registry_area_connection(5), "10.0.0.5:4001");
  // The plain reader does give a DWORD as decimal text; it is registry_area_connection that turns
  // it down.
  EXPECT_EQ(legacy::read_registry_text(platform::user_registry::Hive::current_user, legacy::kServerCommKey, "PortArea03"),
            "1621");
  EXPECT_EQ(legacy::read_registry_text(platform::user_registry::Hive::current_user, legacy::kServerCommKey, "Missing"),
            std::nullopt);
}

}  // namespace

namespace {

TEST(LegacyFolders, EnvironmentElseWindowsDefaults) {
  ::unsetenv("ORVI_ACCESS_LEGACY_CLIENT_DIR");
  ::unsetenv("ORVI_ACCESS_LEGACY_SERVER_DIR");
  // Both variables are unset first, since values from the calling shell would hide the defaults.
  EXPECT_EQ(legacy::default_client_dir(), "C:\\Program Files (x86)\\701Client");
  EXPECT_EQ(legacy::default_server_dir(), "C:\\Program Files (x86)\\701Server");
  ::setenv("ORVI_ACCESS_LEGACY_CLIENT_DIR", "/srv/701Client", 1);
  ::setenv("ORVI_ACCESS_LEGACY_SERVER_DIR", "/srv/701Server", 1);
  // The environment has to be read again here; a folder remembered from the calls above would
  // fail.
  EXPECT_EQ(legacy::default_client_dir(), "/srv/701Client");
  EXPECT_EQ(legacy::default_server_dir(), "/srv/701Server");
  ::unsetenv("ORVI_ACCESS_LEGACY_CLIENT_DIR");
  ::unsetenv("ORVI_ACCESS_LEGACY_SERVER_DIR");
}

}  // namespace
