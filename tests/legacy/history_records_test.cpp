/*
 * Feeds 100-byte history records to the decoder and checks the events, warnings and receipt times
 * that come out together. The fixture writes a valid record from a sample event; tests then change
 * bytes of it by fixed position, and decode() runs the result with empty outputs. A change inside
 * the checksummed frame has to be followed by reseal_record, or the checksum fault is reported in
 * place of the one under test. Faulty records are expected back as a single summary warning, not
 * one warning each.
 */
#include "legacy/history_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "legacy/legacy_files_fixture.h"

namespace {

using legacy_test::history_record;
using legacy_test::reseal_record;
using legacy_test::sample_event;

struct Decoded {
  std::vector<protocol::EventRecord> events;
  std::vector<std::string> warnings;
  legacy::EventReceiptTimes receipts;
};

// The name passed here comes back at the start of the warnings, so summary() has to spell it the
// same way.
Decoded decode(const std::string& data) {
  Decoded d;
  d.events = legacy::decode_history_records(data, "20240105.msg", d.warnings, d.receipts);
  return d;
}

std::string summary(int count, const std::string& first) {
  return "20240105.msg：略過 " + std::to_string(count) + " 筆無法辨識的訊息（例如" + first + "），其餘照常匯入";
}

TEST(LegacyHistoryRecords, WrittenRecordDecodesBack) {
  const Decoded d = decode(history_record(sample_event()));
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_TRUE(d.warnings.empty());
  const auto& e = d.events[0];
  EXPECT_EQ(e.node, 5);
  EXPECT_EQ(e.func_code, 11);
  EXPECT_EQ(protocol::event_datetime_text(e), "2024-01-05 08:03:07");
  // sample_event sets no weekday, so the value is worked out from the date; tm_wday in C would
  // give 5, one less.
  EXPECT_EQ(e.weekday, 6);  // a Friday
  EXPECT_EQ(e.door, 1);
  EXPECT_EQ(e.user_no, 12);
  EXPECT_EQ(e.card_tag, 123456u);
  EXPECT_TRUE(d.receipts.empty());
}

TEST(LegacyHistoryRecords, PartialTailAndSkippedRecords) {
  std::string data = history_record(sample_event());
  auto second = sample_event();
  // A different second makes this another event; an exact repeat would be dropped and leave one.
  second.second = 8;
  data += history_record(second);
  // 250 bytes in all: two whole records, and 50 bytes that are reported but not decoded.
  data += std::string(50, '\x01');
  const Decoded d = decode(data);
  EXPECT_EQ(d.events.size(), 2u);
  EXPECT_EQ(d.warnings,
            std::vector<std::string>{"20240105.msg：長度不是 100-byte 的整數倍，只讀完整的記錄，結尾不完整的部分略過"});

  std::string no_message = history_record(sample_event());
  no_message[98] = 0;  // "no message" even though the frame is there
  // The all-zero record has 0 in byte 98 too, so both records are passed over without counting as
  // faults.
  const Decoded quiet = decode(std::string(100, '\0') + no_message);
  EXPECT_TRUE(quiet.events.empty());
  EXPECT_TRUE(quiet.warnings.empty());
}

// Each case spoils one record; the summary names the fault of that record.
TEST(LegacyHistoryRecords, FaultsOfOneRecord) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
    const char* fault;  // nullptr: still an event
  };
  // reseal_record takes the length from r[0], so that byte is set first. With 25 the data is bytes
  // 1 to 22, XOR goes to 23 and SUM to 24; with 24 the data ends at byte 21, one too few for an
  // event.
  auto with_length = [](int length) {
    return [length](std::string& r) {
      // Keep the event data and move XOR and SUM to the new length.
      r[0] = static_cast<char>(length);
      reseal_record(r);
    };
  };
  auto with_event = [](auto change) {
    return [change](std::string& r) {
      change(r);
      reseal_record(r);
    };
  };
  // Byte 2 is the node, 3 to 5 are second, minute and hour, 7 to 9 day, month and year less 2000;
  // byte 96 repeats the node outside the frame. Nodes 0 and 255 agree with their index and are
  // still refused, under the same text as a mismatch. L 3 and L 97 are not resealed, as the length
  // fault is the one reported.
  const std::vector<Case> cases = {
      {"message type 2", [](std::string& r) { r[98] = 2; }, "訊息類型不支援"},
      {"L 3", [](std::string& r) { r[0] = 3; }, "控制器訊息長度無效"},
      {"L 97", [](std::string& r) { r[0] = 97; }, "控制器訊息長度無效"},
      {"bad checksum", [](std::string& r) { r[27] = static_cast<char>(r[27] + 1); }, "事件校驗失敗"},
      {"L 24", with_length(24), "事件欄位不足"},
      {"L 25", with_length(25), nullptr},
      {"node 8 filed as 7", with_event([](std::string& r) { r[2] = 8; r[96] = 7; }), "事件站號與記錄索引不符"},
      {"node 0", with_event([](std::string& r) { r[2] = 0; r[96] = 0; }), "事件站號與記錄索引不符"},
      {"node 255", with_event([](std::string& r) { r[2] = static_cast<char>(255); r[96] = static_cast<char>(255); }),
       "事件站號與記錄索引不符"},
      {"29 Feb 2000", with_event([](std::string& r) { r[7] = 29; r[8] = 2; r[9] = 0; }), nullptr},
      {"29 Feb 2024", with_event([](std::string& r) { r[7] = 29; r[8] = 2; r[9] = 24; }), nullptr},
      {"29 Feb 2023", with_event([](std::string& r) { r[7] = 29; r[8] = 2; r[9] = 23; }), "事件時間無效"},
      {"day 0", with_event([](std::string& r) { r[7] = 0; }), "事件時間無效"},
      {"month 0", with_event([](std::string& r) { r[8] = 0; }), "事件時間無效"},
      {"month 13", with_event([](std::string& r) { r[8] = 13; }), "事件時間無效"},
      {"hour 24", with_event([](std::string& r) { r[5] = 24; }), "事件時間無效"},
      {"minute 60", with_event([](std::string& r) { r[4] = 60; }), "事件時間無效"},
      {"second 60", with_event([](std::string& r) { r[3] = 60; }), "事件時間無效"},
      {"year byte 100", with_event([](std::string& r) { r[9] = 100; }), "事件時間無效"},
  };
  for (const auto& c : cases) {
    std::string r = history_record(sample_event());
    c.spoil(r);
    const Decoded d = decode(r);
    if (c.fault) {
      EXPECT_TRUE(d.events.empty()) << c.what;
      EXPECT_EQ(d.warnings, std::vector<std::string>{summary(1, std::string("第 1 筆") + c.fault)}) << c.what;
    } else {
      EXPECT_EQ(d.events.size(), 1u) << c.what;
      EXPECT_TRUE(d.warnings.empty()) << c.what << ": " << (d.warnings.empty() ? "" : d.warnings[0]);
    }
  }
}

TEST(LegacyHistoryRecords, FaultsAreSummedUpUnderTheFirst) {
  std::string data;
  for (int i = 0; i < 4; ++i) {
    auto e = sample_event();
    // Seconds 0 to 3 keep the four events distinct.
    e.second = static_cast<std::uint8_t>(i);
    data += history_record(e);
  }
  std::string bad_sum = history_record(sample_event());
  bad_sum[27] = static_cast<char>(bad_sum[27] ^ 0x40);
  std::string bad_kind = history_record(sample_event());
  bad_kind[98] = 9;
  std::string bad_length = history_record(sample_event());
  bad_length[0] = 2;
  data += bad_sum + bad_kind + bad_length;
  const Decoded d = decode(data);
  EXPECT_EQ(d.events.size(), 4u);
  // The faults are records 5, 6 and 7, counted from 1 with the good ones; just the first is
  // described.
  EXPECT_EQ(d.warnings, std::vector<std::string>{summary(3, "第 5 筆事件校驗失敗")});
}

TEST(LegacyHistoryRecords, RepeatKeepsFirstReceiptTime) {
  const std::string first = history_record(sample_event(), {24, 1, 5, 8, 3, 9});
  // The same event received a day later: the receipt time is no part of the key, so this copy is
  // dropped and 08:03:09 stays.
  const std::string again = history_record(sample_event(), {24, 1, 6, 9, 0, 0});
  const Decoded d = decode(first + again);
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_TRUE(d.warnings.empty());
  ASSERT_EQ(d.receipts.size(), 1u);
  EXPECT_EQ(d.receipts.at(legacy::event_key(d.events[0])), "2024-01-05 08:03:09");

  // An impossible receipt time leaves the map alone; the event is taken all the same.
  const Decoded late = decode(history_record(sample_event(), {23, 2, 29, 8, 0, 0}));
  EXPECT_EQ(late.events.size(), 1u);
  EXPECT_TRUE(late.receipts.empty());
}

TEST(LegacyHistoryRecords, EventKeyTellsPortAndFunction) {
  auto a = sample_event();
  auto b = sample_event();
  b.port = 2;
  auto c = sample_event();
  c.func_code = 12;
  // The three differ in port or function code alone; a key without the port would merge b into a
  // and leave two.
  const Decoded d = decode(history_record(a) + history_record(b) + history_record(c));
  EXPECT_EQ(d.events.size(), 3u);
}

}  // namespace
