// The settings the page starts from: the stored document, the older client's registry settings
// (the signed-in user's key before each loaded profile's), or the factory settings.
#include "punch_export/legacy_client.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include "support/nlohmann_json.h"

#include "platform/user_registry.h"
#include "punch_export/export_settings_json.h"
#include "punch_export/punch_db.h"

namespace {

using namespace punch_export;
using nlohmann::ordered_json;

constexpr const char* kKey = "Software\\SOYAL\\701Client\\Settings";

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
    EXPECT_TRUE(s) << s.error().text;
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
  const std::string folder = folders.path().string();
  struct Case {
    ordered_json values;
    const char* member;  // of the layout, or "auto"
    std::string expected;
  } cases[] = {
      {{{"YYMMDD", 25}}, "date_format", "3"},
      {{{"YYMMDD", " +5 "}}, "date_format", "5"},
      {{{"YYMMDD", 0}, {"ATT_NODE_CODE", 3}}, "node_digits", "4"},
      {{{"YYMMDD", 0}, {"ANSI_UTF8", 7}}, "encoding", R"("utf8")"},
      {{{"YYMMDD", 0}, {"ANSI_UTF8", 0}}, "encoding", R"("ansi")"},
      {{{"YYMMDD", 0}, {"ATT_WG_FORMAT", 9}}, "card_format", R"("wg34")"},
      {{{"YYMMDD", 0}, {"ATT_WG_FORMAT", 3}}, "card_format", R"("aba8")"},
      {{{"YYMMDD", 0}, {"GREGORIAN", 1}}, "roc_calendar", "true"},
      {{{"YYMMDD", 0}, {"LUNCHSTART2", 2000}, {"LUNCHSTOPT2", "-5"}, {"LUNCHSTART3", 5}}, "zones",
       "[[360,420],[1439,0],[1020,1080],[1260,1320],[1250,1410],[1250,1410]]"},
      {{{"YYMMDD", 0}, {"ATT_WEEKTBL", "日一二三四五"}}, "week_table", R"("7123456")"},
      {{{"YYMMDD", 0}, {"ATT_WEEKTBL", "日一二三四五六"}}, "week_table", R"("日一二三四五六")"},
      {{{"YYMMDD", 0}, {"ATT_CHK_SYMBOL", 0}, {"ATT_SYMBOL", "'"}}, "symbol", R"("")"},
      {{{"YYMMDD", 0}, {"ATT_CHK_SYMBOL", 1}, {"ATT_SYMBOL", "'"}}, "symbol", R"("'")"},
      {{{"YYMMDD", 0}, {"AttFixFileName", 1}, {"AttFileName", "P.TXT"}}, "fixed_file_name", R"("P.TXT")"},
      {{{"YYMMDD", 0}, {"AttFixFileName", 0}, {"AttFileName", "P.TXT"}}, "fixed_file_name", R"("")"},
      {{{"YYMMDD", 0}, {"ATT_CHK_ROWNUM", 1}, {"ATT_CHK_FILEYYYYMM", "1"}}, "row_number", "true"},
      {{{"ATT_REC_ORDER1", 0}, {"ATT_REC_ORDER2", 1}, {"ATT_REC_ORDER3", 3}, {"ATT_REC_ORDER4", 5}}, "order",
       "[0,1,3,5]"},
      {{{"ATT_REC_ORDER1", 0}, {"ATT_REC_ORDER2", 1}, {"ATT_REC_ORDER3", 40}, {"ATT_REC_ORDER4", 5}}, "order",
       "[0,1,6,5]"},
      {{{"ATT_REC_ORDER1", "first"}}, "order", "[0,1,3,27,5,10]"},
      {{{"ATT_REC_ORDER1", 6}}, "order", "[]"},
      {{{"YYMMDD", 0}, {"ATT_AUTOTEXT_TIME", 605}, {"ATT_AUTOTEXT_TIME_REP", 30}}, "auto", "10:05 30 "},
      {{{"YYMMDD", 0}, {"ATT_AUTOTEXT_TIME", 1440}, {"ATT_AUTOTEXT_TIME_REP", 0}}, "auto", "00:10 10 "},
      {{{"YYMMDD", 0}, {"AttFixFilePath", 1}, {"AttFilePath", " " + folder + " "}}, "auto", "00:10 10 " + folder},
      {{{"YYMMDD", 0}, {"AttFixFilePath", 1}, {"AttFilePath", folder + "/a-file"}}, "auto", "00:10 10 "},
      {{{"YYMMDD", 0}, {"AttFixFilePath", 0}, {"AttFilePath", folder}}, "auto", "00:10 10 "},
  };
  for (const auto& c : cases) {
    registry(c.values);
    const ShownSettings s = shown();
    EXPECT_EQ(s.source, "701") << c.values.dump();
    const AutoExportSettings& a = s.settings.auto_export;
    EXPECT_FALSE(a.realtime || a.daily || a.interval);
    const std::string got = std::string(c.member) == "auto"
                                ? a.daily_time + " " + std::to_string(a.interval_minutes) + " " + a.dir
                                : base::json::dump(*export_settings_to_json(s.settings.software).find(c.member));
    EXPECT_EQ(got, c.expected) << c.values.dump();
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
