// The parameter view's people against the simulator: the list beside the register and the
// import of cards, PINs and aliases back into it.
#include "machine_console/device_people.h"

#include <gtest/gtest.h>
#include "support/nlohmann_json.h"

#include "api/param_routes.h"
#include "jobs/jobs_fixture.h"
#include "support/api_call.h"

namespace {

using nlohmann::json;
using jobs_test::Site;
using sim::Series;

// Runs the people list and the import routes against one simulated E machine and one H machine.
// The setup gives four registered people gaps and existing values, and gives the machines records
// that partly clash with them. The tests then call a route and check its answer, and for imports
// the users table as well. This helper builds an E record with the card in bytes 4 to 7 and the
// PIN in 10 and 11, high byte first, and the mode in byte 12; the rest stays zero.
std::array<std::uint8_t, 24> e_record(std::uint32_t card, std::uint16_t pin, std::uint8_t mode = 0x40) {
  std::array<std::uint8_t, 24> r{};
  r[4] = static_cast<std::uint8_t>(card >> 24), r[5] = static_cast<std::uint8_t>(card >> 16);
  r[6] = static_cast<std::uint8_t>(card >> 8), r[7] = static_cast<std::uint8_t>(card);
  r[10] = static_cast<std::uint8_t>(pin >> 8), r[11] = static_cast<std::uint8_t>(pin);
  r[12] = mode;
  return r;
}

// Pads with blanks to the fixed 16 bytes. The text must not be longer than that, since the copy
// has no bound of its own.
std::array<std::uint8_t, 16> alias(const std::string& text) {
  std::array<std::uint8_t, 16> a;
  a.fill(' ');
  std::copy(text.begin(), text.end(), a.begin());
  return a;
}

// The upper and lower 16 bits are shown apart, the lower padded to five digits: 12:00345.
constexpr std::uint32_t kCard = 12 * 65536 + 345;

class DevicePeople : public ::testing::Test {
 protected:
  void SetUp() override {
    e = site.add_device(line.tcp_endpoint(), 1);
    h = site.add_device(line.tcp_endpoint(), 3, "H");
    active = {{line.tcp_endpoint(), 1}, {line.tcp_endpoint(), 3}};
    // Person 1 lacks everything, person 2 has everything, and 3 and 4 carry zeros and empty texts,
    // which must count as missing just as NULL does.
    site.run("INSERT INTO users(user_no,name,card_tag,card_display,pin,alias) VALUES"
             "(1,'甲',NULL,NULL,NULL,NULL),(2,'乙',777,'0:00777',1111,'old'),(3,'丙',0,'',NULL,''),(4,'丁',0,'',0,'')");
    line.with_node(1, [](sim::NodeState& n) {
      n.persons_e[1] = e_record(kCard, 4321, 0xC0);
      n.persons_e[1][16] = 25, n.persons_e[1][17] = 12, n.persons_e[1][18] = 31;
      n.persons_e[2] = e_record(999, 2222);
      // Both values clash on purpose: the card is the one at position 1, and PIN 1111 belongs to
      // person 2 in the register.
      n.persons_e[3] = e_record(kCard, 1111);
      n.persons_e[4] = e_record(0, 5555);
      n.aliases[1] = alias("Amy");
      n.aliases[2] = alias("new");
    });
    line.with_node(3, [](sim::NodeState& n) {
      // The first four bytes are the card, high byte first: 0x03E7 is 999. Position 4 holds 0x1234
      // in the same way.
      n.persons_h[2] = {0, 0, 0x03, 0xE7, 0x08, 0xAE, 0x02, 0x05};
      n.persons_h[4] = {0, 0, 0x12, 0x34, 0, 0, 0x01, 0};
    });
  }
  std::string people_of(const std::string& device) const {
    // The device key contains a colon and an at sign, so it is encoded for the query string.
    return caller.get(api::list_device_people, "/api/params/users?device=" + testing_support::form_encode(device)).body;
  }
  json import(const std::string& device, const std::string& fields, const std::string& overwrite = "") {
    http::ParamMap form{{"device", device}, {"fields", fields}, {"overwrite", overwrite}};
    return json::parse(caller.post(api::import_device_people, "/api/params/users/import", testing_support::form_body(form)).body);
  }

  sim::Simulator line{sim::options_with({{1, Series::E}, {3, Series::H}})};
  Site site;
  std::string e, h;
  std::vector<devices::ActiveDevice> active;
  testing_support::ApiCaller caller{site.path};
};

TEST_F(DevicePeople, TheListShowsWhatTheMachineHoldsWithoutThePin) {
  auto list = json::parse(people_of(e));
  EXPECT_EQ(list["model"], "E");
  ASSERT_EQ(list["users"].size(), 4u);
  const json& first = list["users"][0];
  EXPECT_EQ(first["card"], "12:00345");
  EXPECT_TRUE(first["pin"].is_null());
  EXPECT_EQ(first["has_pin"], true);
  EXPECT_EQ(first["mode"], "讀卡加密碼");
  EXPECT_EQ(first["expire"], "2025-12-31");
  EXPECT_EQ(first["alias"], "Amy");
  // Position 4 was given no date bytes, and zeros there mean no expiry date.
  EXPECT_EQ(list["users"][3]["expire"], "");

  auto hl = json::parse(people_of(h));
  EXPECT_EQ(hl["model"], "H");
  // The second row is position 2 although the H machine was given no record for position 1, so
  // positions without a record keep their row.
  EXPECT_EQ(hl["users"][1]["card"], "0:00999");
  EXPECT_EQ(hl["users"][1]["mode"], "讀卡或密碼");
  EXPECT_TRUE(hl["users"][1]["alias"].is_null());
  EXPECT_EQ(json::parse(people_of("x"))["msg"], "請選擇使用中的卡機");
}

TEST_F(DevicePeople, ImportFillsOnlyWhatIsMissingAndSkipsValuesOthersHold) {
  // "Card" is not a known field name because case counts; it is ignored, as the valid names beside
  // it are enough.
  auto a = import(e, "card,pin,alias,Card");
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["msg"],
            "已存回程式：卡號 1 · 密碼 2 · 別名 1 · 跳過重複卡號 1 · 跳過重複密碼 1（位置 3）"
            "（只改程式，未變更卡機或通行）");
  // COALESCE makes a missing PIN read as -1, which keeps it apart from a stored PIN of 0.
  auto rows = site.db.query_rows("SELECT user_no,COALESCE(card_tag,0),card_display,COALESCE(pin,-1),alias FROM users ORDER BY user_no");
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0][1].i, kCard);
  EXPECT_EQ((*rows)[0][2].s, "12:00345");
  EXPECT_EQ((*rows)[0][3].i, 4321);
  EXPECT_EQ((*rows)[0][4].s, "Amy");
  EXPECT_EQ((*rows)[1][1].i, 777);   // has a card: kept, no duplicate check
  EXPECT_EQ((*rows)[1][3].i, 1111);
  EXPECT_EQ((*rows)[2][1].i, 0);     // the card person 1 now holds
  EXPECT_EQ((*rows)[2][3].i, -1);    // the PIN person 2 holds
  EXPECT_EQ((*rows)[3][1].i, 0);     // the machine holds no card there
  EXPECT_EQ((*rows)[3][3].i, 5555);  // a PIN of 0 counts as none

  // Overwriting aliases: an equal one is not counted.
  EXPECT_EQ(import(e, "alias", "1")["msg"], "已存回程式：卡號 0 · 密碼 0 · 別名 1（只改程式，未變更卡機或通行）");
  EXPECT_EQ(site.text("SELECT alias FROM users WHERE user_no=2"), "new");
}

TEST_F(DevicePeople, AFailedUpdateLeavesTheRegisterAsItWas) {
  // Person 4's PIN is refused inside the database. Person 1's card and PIN would be valid on their
  // own, so finding neither afterwards shows that the import is stored whole or not at all.
  site.run("CREATE TRIGGER no_pin BEFORE UPDATE OF pin ON users WHEN NEW.user_no=4 BEGIN SELECT RAISE(ABORT,'pin refused'); END");
  auto a = import(e, "card,pin");
  EXPECT_EQ(a["ok"], false);
  EXPECT_NE(a["msg"].get<std::string>().find("pin refused"), std::string::npos);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM users WHERE card_tag=?1 OR pin=4321", kCard), 0);
}

TEST_F(DevicePeople, ChoicesTheMachineCannotServeAreRefusedBeforeAnyRead) {
  struct Case {
    std::string device, fields, text;
  } cases[] = {
      {h, "card,alias", "H 系列沒有別名"},
      {h, "alias", "H 系列沒有別名"},
      {e, "cards,PIN", "請選擇要存回的欄位（卡號／密碼／別名）"},
      {"x", "card", "請選擇使用中的卡機"},
  };
  for (const auto& c : cases) EXPECT_EQ(import(c.device, c.fields)["msg"], c.text);
  // Checked before the H import below, which has to read its machine.
  EXPECT_TRUE(sim::requests_of(line.ledger(), 0x87).empty());
  EXPECT_EQ(import(h, "card")["msg"], "已存回程式：卡號 1 · 密碼 0 · 別名 0（只改程式，未變更卡機或通行）");
  EXPECT_EQ(site.count("SELECT card_tag FROM users WHERE user_no=2"), 777);  // kept without overwrite
  // Person 4 had card 0, which counts as none, so the machine's card is taken. This is the one
  // card that the answer counts.
  EXPECT_EQ(site.count("SELECT card_tag FROM users WHERE user_no=4"), 0x1234);
}

}  // namespace
