// A small installation of the older software for the takeover tests: client and server folders
// built from the file layouts, the connection text of one polling area, and a database with one
// stored person whose card a row of the people table repeats.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "legacy/install_files.h"
#include "legacy/legacy_files_fixture.h"
#include "legacy_migration/install_folders.h"
#include "legacy_migration/legacy_scan.h"
#include "people_import/usr_fixture.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace migration_test {

namespace fs = std::filesystem;
using legacy_test::write_file;

// The people of the user file as a table: rows 1 and 2 share a work number and a PIN, row 3 has
// no name, row 1's card 1:2 is the stored person #50's card 65538.
inline constexpr const char* kPeopleTable =
    "user_no,name,emp_id,card,pin,door_group,access_mode\r\n"
    "1,王一,E001,1:2,1111,1,1\r\n"
    "2,李二,E001,0:300,1111,1,1\r\n"
    "3,,E003,0:400,,1,1\r\n"
    "12,陳十二,E012,0:1000,,0,1\r\n";

inline constexpr const char* kDeviceKey = "192.168.1.50:1621@5";
inline constexpr const char* kKeptDeviceKey = "192.168.1.50:1621@6";

class Installation : public ::testing::Test {
 protected:
  fs::path client() const { return dir.path() / "701Client"; }
  fs::path server() const { return dir.path() / "701Server"; }

  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    // 15 May, so that holidays before May fall into next year.
    platform::set_wall_clock_for_tests(
        [] { return platform::from_local(platform::LocalTime{.year = 2026, .month = 5, .day = 15, .hour = 10}); });
    write_installation();
    areas[0] = "192.168.1.50";
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  void write_installation() { write_install_folders(client(), server()); }

  // The same people as kPeopleTable; position 3 holds only an alias.
  static std::string user_file() { return fixture_user_file(); }

  // The scan request of the fixture's folders.
  legacy_migration::LegacyScanRequest request() const {
    legacy_migration::LegacyScanRequest r;
    r.client_dir = client().string();
    r.server_dir = server().string();
    return r;
  }
  // The same with the people table sent in place of Default.usr.
  legacy_migration::LegacyScanRequest table_request() const {
    legacy_migration::LegacyScanRequest r = request();
    r.users_override = kPeopleTable;
    return r;
  }

  legacy::AreaConnectionReader reader() const {
    return [this](std::uint8_t area) -> std::optional<std::string> {
      auto it = areas.find(area);
      if (it == areas.end()) return std::nullopt;
      return it->second;
    };
  }

  // A stored person with a live identity.
  void person(std::uint32_t user_no, const std::string& name, const std::string& emp_id = {}, std::uint32_t card = 0,
              std::uint32_t pin = 0) {
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,emp_id,card_tag,card_display,pin) VALUES(?1,?2,?3,?4,?5,?6)",
                       user_no, name, emp_id, card, card ? std::to_string(card) : std::string(), pin));
    ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", user_no));
  }

  std::int64_t count(const std::string& sql) {
    auto n = db.query_int(sql);
    EXPECT_TRUE(n) << sql;
    return n && *n ? **n : -1;
  }
  std::string text(const std::string& sql) {
    auto v = db.query_text(sql);
    EXPECT_TRUE(v) << sql;
    return v && *v ? **v : std::string("<none>");
  }

  testing_support::TempDb t;
  testing_support::TempDir dir;
  db::Db db;
  std::map<std::uint8_t, std::string> areas;
};

}  // namespace migration_test
