// The settings the page starts from: the stored document, the older client's registry settings
// (the signed-in user's key before each loaded profile's), or the factory settings.
#include "punch_export/legacy_client.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/user_registry.h"
#include "punch_export/punch_db.h"

namespace {

using namespace punch_export;
using nlohmann::ordered_json;

constexpr const char* kKey = "Software\\SOYAL\\701Client\\Settings";

std::string order_of(const SavedSettings& s) {
  std::string out;
  for (std::uint8_t id : s.software.order) out += (out.empty() ? "" : ",") + std::to_string(id);
  return "[" + out + "]";
}

class LegacyClientSettings : public punch_export_test::PunchDb {
 protected:
  void TearDown() override { platform::user_registry::use_fixture_for_tests(std::nullopt); }

  // Values of the user's own key and of each profile's key, in hive order.
  void registry(const ordered_json& own, const std::vector<std::pair<std::string, ordered_json>>& profiles = {}) {
    ordered_json doc = ordered_json::object();
    if (!own.is_null()) doc["HKEY_CURRENT_USER"][kKey] = own;
    for (const auto& [sid, values] : profiles) doc["HKEY_USERS"][sid + "\\" + kKey] = values;
    platform::user_registry::use_fixture_for_tests(doc.dump());
  }
  ShownSettings shown() {
    auto s = import_701client_export_settings(db);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : ShownSettings{};
  }
};

TEST_F(LegacyClientSettings, TheStoredDocumentComesFirstAndABrokenOneCountsAsNone) {
  registry({{"YYMMDD", 0}});
  save_settings(R"({"format":"excel"})");
  ShownSettings s = shown();
  EXPECT_EQ(s.source, "saved");
  EXPECT_EQ(s.settings.format, ExportFormat::excel);

  registry(nullptr);
  save_settings(R"({"software":{"date_format":99}})");
  s = shown();
  EXPECT_EQ(s.source, "default");
  EXPECT_EQ(s.settings, default_saved_settings());
}

TEST_F(LegacyClientSettings, TheUsersOwnKeyWinsOverEveryProfile) {
  registry({{"YYMMDD", 17}}, {{"S-1-5-21-1", {{"YYMMDD", 9}}}, {"S-1-5-21-2", {{"YYMMDD", 0}}}});
  ShownSettings s = shown();
  EXPECT_EQ(s.source, "701");
  EXPECT_EQ(s.settings.software.date_format, 17);

  // A key without the column order and the date layout is passed over for the next one.
  registry({{"HHMM", 2}}, {{"S-1-5-21-1", {{"ATT_LEADINGSTR", "x"}}}, {"S-1-5-21-2", {{"ATT_REC_ORDER1", "10"}}}});
  s = shown();
  EXPECT_EQ(s.source, "701");
  EXPECT_EQ(s.settings.software.time_format, 1);
  EXPECT_EQ(s.settings.software.order, std::vector<std::uint8_t>{10});

  registry({{"HHMM", 2}}, {{"S-1-5-21-1", {{"ATT_LEADINGSTR", "x"}}}});
  EXPECT_EQ(shown().source, "default");
}

TEST_F(LegacyClientSettings, ValuesTranslateByTheirRulesAndOddOnesKeepTheFactoryValue) {
  testing_support::TempDir folders;
  std::ofstream(folders.path() / "a-file") << "x";
  struct Case {
    ordered_json values;
    std::function<std::string(const SavedSettings&)> got;
    std::string expected;
  } cases[] = {
      {{{"YYMMDD", 25}}, [](const SavedSettings& s) { return std::to_string(s.software.date_format); }, "3"},
      {{{"YYMMDD", " +5 "}}, [](const SavedSettings& s) { return std::to_string(s.software.date_format); }, "5"},
      {{{"YYMMDD", 0}, {"ATT_NODE_CODE", 3}}, [](const SavedSettings& s) { return std::to_string(s.software.node_digits); }, "4"},
      {{{"YYMMDD", 0}, {"ANSI_UTF8", 7}}, [](const SavedSettings& s) { return std::string(spelling(s.software.encoding)); }, "utf8"},
      {{{"YYMMDD", 0}, {"ANSI_UTF8", 0}}, [](const SavedSettings& s) { return std::string(spelling(s.software.encoding)); }, "ansi"},
      {{{"YYMMDD", 0}, {"ATT_WG_FORMAT", 9}}, [](const SavedSettings& s) { return std::string(spelling(s.software.card_format)); }, "wg34"},
      {{{"YYMMDD", 0}, {"ATT_WG_FORMAT", 3}}, [](const SavedSettings& s) { return std::string(spelling(s.software.card_format)); }, "aba8"},
      {{{"YYMMDD", 0}, {"GREGORIAN", 1}}, [](const SavedSettings& s) { return std::to_string(s.software.roc_calendar); }, "1"},
      {{{"YYMMDD", 0}, {"LUNCHSTART2", 2000}, {"LUNCHSTOPT2", "-5"}, {"LUNCHSTART3", 5}},
       [](const SavedSettings& s) {
         return fmt::format("{},{} {},{}", s.software.zones[1][0], s.software.zones[1][1], s.software.zones[2][0],
                            s.software.zones[2][1]);
       },
       "1439,0 1020,1080"},
      {{{"YYMMDD", 0}, {"ATT_WEEKTBL", "日一二三四五"}}, [](const SavedSettings& s) { return s.software.week_table; }, "7123456"},
      {{{"YYMMDD", 0}, {"ATT_WEEKTBL", "日一二三四五六"}}, [](const SavedSettings& s) { return s.software.week_table; }, "日一二三四五六"},
      {{{"YYMMDD", 0}, {"ATT_CHK_SYMBOL", 0}, {"ATT_SYMBOL", "'"}}, [](const SavedSettings& s) { return s.software.symbol; }, ""},
      {{{"YYMMDD", 0}, {"ATT_CHK_SYMBOL", 1}, {"ATT_SYMBOL", "'"}}, [](const SavedSettings& s) { return s.software.symbol; }, "'"},
      {{{"YYMMDD", 0}, {"AttFixFileName", 1}, {"AttFileName", "P.TXT"}, {"ATT_FILEHEAD", "D"}},
       [](const SavedSettings& s) { return s.software.fixed_file_name + "|" + s.software.file_prefix; }, "P.TXT|D"},
      {{{"ATT_REC_ORDER1", 0}, {"ATT_REC_ORDER2", 1}, {"ATT_REC_ORDER3", 3}, {"ATT_REC_ORDER4", 5}},
       order_of, "[0,1,3,5]"},
      {{{"ATT_REC_ORDER1", 0}, {"ATT_REC_ORDER2", 1}, {"ATT_REC_ORDER3", 40}, {"ATT_REC_ORDER4", 5}},
       order_of, "[0,1,6,5]"},
      {{{"ATT_REC_ORDER1", "first"}}, order_of, "[0,1,3,27,5,10]"},
      {{{"ATT_REC_ORDER1", 6}}, order_of, "[]"},
      {{{"YYMMDD", 0}, {"ATT_AUTOTEXT_TIME", 605}, {"ATT_AUTOTEXT_TIME_REP", 30}},
       [](const SavedSettings& s) { return s.auto_export.daily_time + " " + std::to_string(s.auto_export.interval_minutes); },
       "10:05 30"},
      {{{"YYMMDD", 0}, {"ATT_AUTOTEXT_TIME", 1440}, {"ATT_AUTOTEXT_TIME_REP", 0}},
       [](const SavedSettings& s) { return s.auto_export.daily_time + " " + std::to_string(s.auto_export.interval_minutes); },
       "00:10 10"},
      {{{"YYMMDD", 0}, {"AttFixFilePath", 1}, {"AttFilePath", " " + folders.path().string() + " "}},
       [](const SavedSettings& s) { return s.auto_export.dir + std::to_string(s.auto_export.realtime || s.auto_export.daily || s.auto_export.interval); },
       folders.path().string() + "0"},
      {{{"YYMMDD", 0}, {"AttFixFilePath", 1}, {"AttFilePath", (folders.path() / "a-file").string()}},
       [](const SavedSettings& s) { return "[" + s.auto_export.dir + "]"; }, "[]"},
      {{{"YYMMDD", 0}, {"AttFixFilePath", 0}, {"AttFilePath", folders.path().string()}},
       [](const SavedSettings& s) { return "[" + s.auto_export.dir + "]"; }, "[]"},
  };
  for (const auto& c : cases) {
    registry(c.values);
    const ShownSettings s = shown();
    EXPECT_EQ(s.source, "701") << c.values.dump();
    EXPECT_EQ(c.got(s.settings), c.expected) << c.values.dump();
  }
}

TEST_F(LegacyClientSettings, AValueThatBreaksARuleDropsTheWholeImport) {
  registry({{"YYMMDD", 0}, {"ATT_USERSTR1", std::string(70, 'a')}});
  EXPECT_EQ(shown().source, "default");
  registry({{"YYMMDD", 0}, {"ATT_FILEHEAD", "a:b"}});
  EXPECT_EQ(shown().source, "default");
  // A text longer than the value buffer reads as nothing.
  registry({{"YYMMDD", 0}, {"ATT_USERSTR1", std::string(300, 'a')}});
  EXPECT_EQ(shown().source, "701");
}

}  // namespace
