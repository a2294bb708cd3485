// Person records and aliases written to and read back from E- and H-series card machines.
#include "protocol/persons.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/sim.h"
#include "text/big5.h"

namespace {

using namespace std::chrono_literals;
using protocol::Bytes;
using protocol::CtrlUser;
using base::IoErrorKind;
using protocol::WriteCheck;
using sim::Series;

CtrlUser person(std::uint16_t pos, std::uint32_t card) {
  CtrlUser u;
  u.user_addr = pos;
  u.card_tag = card;
  u.pin = 4321;
  u.access_mode = 3;
  u.zone = 5;
  u.doors = 0x0103;
  u.expire = {30, 12, 31};
  u.level = 1;
  u.zone2 = 7;
  u.expire_enable = true;
  u.antipassback = true;
  return u;
}

// What the card machine keeps of a written record, as it reads it back.
std::array<std::uint8_t, 24> stored_e(sim::Simulator& s, std::uint8_t node, std::uint16_t pos) {
  std::array<std::uint8_t, 24> r{};
  s.with_node(node, [&](sim::NodeState& n) { r = n.persons_e[pos]; });
  return r;
}

std::array<std::uint8_t, 16> stored_alias(sim::Simulator& s, std::uint8_t node, std::uint16_t pos) {
  std::array<std::uint8_t, 16> r{};
  s.with_node(node, [&](sim::NodeState& n) { r = n.aliases[pos]; });
  return r;
}

TEST(PersonRecords, EncodeTheTwentySixByteLayout) {
  CtrlUser u = person(0x1234, 0xA1B2C3D4);
  u.level = 5;   // bits above 1 fall off
  u.zone = 70;   // kept as 6
  u.patrol = u.guest = true;
  auto frame = protocol::encode_person_batch(1, std::span<const CtrlUser>(&u, 1));
  ASSERT_TRUE(frame);
  auto decoded = protocol::decode_frame(*frame);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->code(), 0x83);
  const Bytes want = {1,    0x12, 0x34, 0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0x10, 0xE1,
                      0xE6, 0x06, 0x01, 0x03, 30, 12, 31, 0x47, 0x80, 0, 0, 0};
  EXPECT_EQ(decoded->data, want);
  EXPECT_EQ(protocol::person_flags_byte(u), 0xE6);

  std::vector<CtrlUser> nine(9, u), ten(10, u);
  auto batch = protocol::encode_person_batch(1, nine);
  ASSERT_TRUE(batch);
  EXPECT_EQ(protocol::decode_frame(*batch)->data.size(), 1u + 9 * 26);
  for (auto refused : {protocol::encode_person_batch(1, ten), protocol::encode_person_batch(1, {})}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "人員批次筆數必須為 1~9");
  }
}

TEST(PersonRecords, AliasBatchesStayInsideThePositions) {
  const std::vector<Bytes> fifteen(15, Bytes{'A'});
  EXPECT_TRUE(protocol::encode_name_batch(1, 65521, fifteen));
  auto beyond = protocol::encode_name_batch(1, 65522, fifteen);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "姓名批次超出用戶位置範圍");
  auto sixteen = protocol::encode_name_batch(1, 1, std::vector<Bytes>(16, Bytes{'A'}));
  ASSERT_FALSE(sixteen);
  EXPECT_EQ(sixteen.error(), "姓名批次筆數必須為 1~15");
  EXPECT_FALSE(protocol::encode_name_batch(1, 1, {}));
}

TEST(PersonRecords, BatchOfNineWrittenAndReadBackEqual) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  std::vector<CtrlUser> users;
  for (std::uint16_t i = 0; i < 9; ++i) users.push_back(person(static_cast<std::uint16_t>(100 + i), 5000 + i));
  auto ack = protocol::device_exchange_locked(s.tcp_endpoint(), *protocol::encode_person_batch(1, users));
  ASSERT_TRUE(ack && protocol::is_ack_reply(*ack));
  auto back = protocol::read_person_records(s.tcp_endpoint(), 1, 100, 9);
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_EQ(back->size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(protocol::diff_device_user_fields(users[i], (*back)[i]).empty()) << i;
  EXPECT_EQ((*back)[8].card_tag, 5008u);
}

TEST(PersonUpload, VerifiesRecordAndAliasOnTheESeries) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  const CtrlUser u = person(7, 123456);
  auto r = protocol::upload_person_to_device(s.tcp_endpoint(), 1, u, "王小明");
  EXPECT_EQ(r.check, WriteCheck::Verified);
  EXPECT_TRUE(r.person_acked);
  EXPECT_TRUE(r.alias_acked);
  EXPECT_EQ(r.alias_state, protocol::kAliasConfirmed);
  EXPECT_EQ(protocol::describe_user_upload_outcome(r), "人員資料與姓名都已確認寫入；讀回核對相符");

  // Three Chinese characters: 6 Big5 bytes and 10 spaces.
  const auto alias = stored_alias(s, 1, 7);
  const Bytes big5 = text::big5_encode("王小明");
  ASSERT_EQ(big5.size(), 6u);
  EXPECT_TRUE(std::equal(big5.begin(), big5.end(), alias.begin()));
  EXPECT_TRUE(std::all_of(alias.begin() + 6, alias.end(), [](auto b) { return b == 0x20; }));
  auto name = protocol::read_alias_text(s.tcp_endpoint(), 1, 7);
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(*name, "王小明");

  // Twenty ASCII letters: the first 16.
  EXPECT_EQ(protocol::upload_person_to_device(s.tcp_endpoint(), 1, person(8, 1), "ABCDEFGHIJKLMNOPQRST").alias_state,
            protocol::kAliasConfirmed);
  const auto cut = stored_alias(s, 1, 8);
  EXPECT_EQ(std::string(cut.begin(), cut.end()), "ABCDEFGHIJKLMNOP");

  // A read-back with another card high half compares equal: the machine keeps only 32 bits.
  s.with_node(1, [](sim::NodeState& n) { n.persons_e[7][0] = 0x55; });
  auto again = protocol::read_person_records(s.tcp_endpoint(), 1, 7, 1);
  ASSERT_TRUE(again);
  EXPECT_TRUE(protocol::diff_device_user_fields(u, again->front()).empty());
}

TEST(PersonUpload, AReadBackDifferenceIsReportedNeverVerified) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  CtrlUser u = person(9, 1111);
  ASSERT_EQ(protocol::upload_person_to_device(s.tcp_endpoint(), 1, u, "A").check, WriteCheck::Verified);
  s.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  u.card_tag = 2222;
  u.doors = 0x00FF;
  auto r = protocol::upload_person_to_device(s.tcp_endpoint(), 1, u, "A");
  EXPECT_EQ(r.check, WriteCheck::Mismatch);
  EXPECT_EQ(r.labels, (std::vector<std::string>{"卡號", "門組位圖"}));
  EXPECT_EQ(r.alias_state, protocol::kAliasUnchecked);
  EXPECT_EQ(protocol::describe_user_upload_outcome(r),
            "已讀回卡機資料，發現人員資料與系統不同：卡號、門組位圖。確認後可按「重新寫入資料」。");
}

TEST(PersonUpload, EachFailureGivesItsOutcome) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  const CtrlUser u = person(10, 42);

  s.set_faults(sim::Faults{.nack = true});
  auto refused = protocol::upload_person_to_device(s.tcp_endpoint(), 1, u, "A");
  EXPECT_EQ(refused.check, WriteCheck::NoAck);
  EXPECT_FALSE(refused.person_acked);
  EXPECT_TRUE(refused.person_refused) << "the machine said it did not take the record";
  EXPECT_EQ(protocol::describe_user_upload_outcome(refused),
            "卡機回覆拒絕這筆人員資料，沒有寫入；姓名尚未處理。請確認卡機設定後，在「同步卡機」按「重試失敗項目」。");
  EXPECT_EQ(sim::requests_of(s.ledger(), 0x87).size(), 0u);  // nothing read back
  EXPECT_EQ(sim::requests_of(s.ledger(), 0x2E).size(), 0u);
  s.clear_faults();

  // The read-back answers for another node three times.
  auto handlers = sim::default_handlers();
  s.set_handler(0x87, [](sim::HandlerContext& ctx, const protocol::DeviceFrame&) -> std::optional<Bytes> {
    return sim::data_body(static_cast<std::uint8_t>(ctx.node.node + 1), Bytes(24, 0));
  });
  s.clear_ledger();
  auto unread = protocol::upload_person_to_device(s.tcp_endpoint(), 1, u, "A");
  EXPECT_EQ(unread.check, WriteCheck::ReadbackFailed);
  EXPECT_TRUE(unread.alias_acked);
  EXPECT_EQ(sim::requests_of(s.ledger(), 0x87).size(), 3u);
  EXPECT_EQ(protocol::describe_user_upload_outcome(unread),
            "卡機沒有回覆人員資料讀取，尚未確認是否寫入成功；姓名欄位已收到 ACK、尚未讀回驗證。請先確認連線，再按「再確認一次」。");
  s.set_handler(0x87, handlers.at(0x87));

  // The alias reads back blank although it was acknowledged.
  s.set_handler(0x2E, [alias = handlers.at(0x2E)](sim::HandlerContext& ctx, const protocol::DeviceFrame& req) {
    if (req.data.size() == 4) return std::optional<Bytes>(sim::nodeless_body(Bytes(16, 0x20)));
    return alias(ctx, req);
  });
  auto blank = protocol::upload_person_to_device(s.tcp_endpoint(), 1, u, "A");
  EXPECT_EQ(blank.check, WriteCheck::Verified);
  EXPECT_EQ(blank.alias_state, protocol::kAliasDiffers);
  EXPECT_EQ(protocol::describe_user_upload_outcome(blank), "已讀回卡機資料，發現姓名和系統不同。確認後可按「重新寫入資料」。");
}

TEST(PersonUpload, OutcomeTexts) {
  using R = protocol::PersonUploadResult;
  struct Case {
    R result;
    const char* text;
  } cases[] = {
      {R{WriteCheck::NoAck, {}, false, false, 0},
       "卡機沒有確認收到人員資料，寫入結果不明；姓名尚未處理。請先按「再確認一次」，不要直接重新套用。"},
      {R{WriteCheck::ReadbackFailed, {}, true, false, 0},
       "卡機沒有回覆人員資料讀取，尚未確認是否寫入成功；姓名欄位未取得確認。請先確認連線，再按「再確認一次」。"},
      {R{WriteCheck::Mismatch, {"一進一出"}, true, true, 0},
       "已讀回卡機資料，發現人員資料與系統不同：一進一出。確認後可按「重新寫入資料」。"},
      {R{WriteCheck::Verified, {}, true, false, 0}, "人員資料已確認，姓名尚未確認寫入；請先按「再確認一次」。"},
      {R{WriteCheck::Verified, {}, true, true, 1}, "人員資料已確認，但姓名欄位讀取失敗。請按「再確認一次」。"},
      {R{WriteCheck::Verified, {}, true, false, 4}, "人員資料已確認（此卡機不支援顯示姓名）"},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::describe_user_upload_outcome(c.result), c.text);
}

TEST(PersonReads, RefuseBadRangesBeforeAnyExchange) {
  sim::Simulator s(sim::options_with({{1, Series::E}, {2, Series::H}}));
  const std::string ep = s.tcp_endpoint();
  EXPECT_TRUE(protocol::read_person_records(ep, 1, 65526, 10));
  struct Case {
    const char* what;
    base::IoResult<std::size_t> result;
    const char* text;
  };
  auto size_of = [](auto r) -> base::IoResult<std::size_t> {
    if (!r) return std::unexpected(r.error());
    return r->size();
  };
  s.clear_ledger();
  const Case cases[] = {
      {"11 records", size_of(protocol::read_person_records(ep, 1, 1, 11)), "讀取筆數須為 1~10，且不得超出用戶位置範圍"},
      {"past 65535", size_of(protocol::read_person_records(ep, 1, 65527, 10)), "讀取筆數須為 1~10，且不得超出用戶位置範圍"},
      {"no records", size_of(protocol::read_aliases(ep, 1, 1, 0)), "讀取筆數須為 1~10，且不得超出用戶位置範圍"},
      {"5 H records", size_of(protocol::read_device_users(ep, 2, 1, 5)),
       "H 系列一次讀取筆數須為 1~4，且不得超出用戶位置範圍"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().kind, base::IoErrorKind::InvalidInput) << c.what;
    EXPECT_EQ(c.result.error().message, c.text) << c.what;
  }
  EXPECT_TRUE(sim::requests_of(s.ledger(), 0x87).empty());
  EXPECT_TRUE(sim::requests_of(s.ledger(), 0x2E).empty());

  // A reply from another node is asked again, three times in all.
  s.set_faults(sim::Faults{.reply_as_node = 5});
  auto foreign = protocol::read_person_records(ep, 1, 1, 1);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "讀回人員的回應種類、來源或筆數不符");
  EXPECT_EQ(sim::requests_of(s.ledger(), 0x87).size(), 3u);
}

TEST(HSeriesPersons, WriteReadAndMultiReadRefusalMemory) {
  sim::Options o = sim::options_with({{1, Series::H}, {2, Series::H}});
  o.nodes[0].h_multi_read = false;
  sim::Simulator s(o);
  const std::string ep = s.tcp_endpoint();
  const protocol::DeviceUserH rec{0x00BC614E, 1234, 0x83, 4};
  auto ack = protocol::device_exchange_locked(ep, protocol::encode_user_h(2, 20, rec));
  ASSERT_TRUE(ack && protocol::is_ack_reply(*ack));
  auto one = protocol::read_device_user(ep, 2, 20);
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(*one, rec);
  auto run = protocol::read_device_users(ep, 2, 19, 3);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ((*run)[1], rec);

  // Node 1 answers a run with one record: unusable, not asked again, and remembered for the
  // whole endpoint.
  s.clear_ledger();
  auto multi = protocol::read_device_users(ep, 1, 1, 2);
  ASSERT_FALSE(multi);
  EXPECT_EQ(multi.error().kind, base::IoErrorKind::Unsupported);
  EXPECT_EQ(multi.error().message, "H 系列一次讀多筆格式不符");
  EXPECT_EQ(sim::requests_of(s.ledger(), 0x87).size(), 1u);
  s.clear_ledger();
  auto remembered = protocol::read_device_users(ep, 2, 19, 3);
  ASSERT_FALSE(remembered);
  EXPECT_EQ(remembered.error().kind, base::IoErrorKind::Unsupported);
  EXPECT_EQ(remembered.error().message, "這台卡機不支援一次讀多筆");
  EXPECT_TRUE(sim::requests_of(s.ledger(), 0x87).empty());
  EXPECT_TRUE(protocol::read_device_users(ep, 1, 1, 1));  // one at a time still works
}

TEST(ClearPosition, BothSeries) {
  sim::Simulator s(sim::options_with({{1, Series::E}, {2, Series::H}}));
  const std::string ep = s.tcp_endpoint();
  ASSERT_EQ(protocol::upload_person_to_device(ep, 1, person(3, 99), "王").check, WriteCheck::Verified);
  EXPECT_TRUE(protocol::clear_device_user(ep, 1, 3));
  EXPECT_EQ(stored_e(s, 1, 3), (std::array<std::uint8_t, 24>{}));
  auto blank = stored_alias(s, 1, 3);
  EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](auto b) { return b == 0x20; }));

  ASSERT_TRUE(protocol::device_exchange_locked(ep, protocol::encode_user_h(2, 3, {77, 1, 0, 1})));
  auto cleared = protocol::clear_device_user_slot(ep, 2, 3);
  ASSERT_TRUE(cleared) << cleared.error().message;
  EXPECT_TRUE(*cleared);

  // A position that still shows its card after the clear is not cleared, and that is no error.
  ASSERT_TRUE(protocol::device_exchange_locked(ep, protocol::encode_user_h(2, 4, {78, 1, 0, 1})));
  s.with_node(2, [](sim::NodeState& n) { n.ignore_writes = true; });
  auto kept = protocol::clear_device_user_slot(ep, 2, 4);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_FALSE(*kept);

  s.set_faults(sim::Faults{.nack = true});
  EXPECT_FALSE(protocol::clear_device_user(ep, 1, 3));
  EXPECT_EQ(protocol::clear_device_user_slot(ep, 2, 4), false);
}

}  // namespace
