// The program's writes outside the database go through the platform's file calls, where the test
// file layer meets them as write points (and a power cut takes back what was not flushed): the
// folders made for backups, the request bodies spooled to disk, and the removals of temporary and
// old files. Each case runs one operation and names points it must meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backup_restore/backups.h"
#include "backup_restore/scheduled_backup.h"
#include "companions/companion_files.h"
#include "http/body_spool.h"
#include "platform/file_writes.h"
#include "platform/volumes.h"
#include "schema/open.h"
#include "support/faulting_files.h"
#include "support/temp_dir.h"
#include "tray_status/tray_status.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/update_worker.h"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Refuses every new file, as a medium that cannot be written does.
struct UnwritableMedium : platform::FileWrites {
  std::expected<void, platform::NewFileFault> write_new_file(const std::string&, std::string_view) override {
    return std::unexpected(platform::NewFileFault{platform::NewFileStep::create, {EROFS, "Read-only file system"}});
  }
};

TEST(FileLayerReach, WritesOutsideTheDatabaseAreWritePoints) {
  testing_support::FaultingLayer layer;
  struct Case {
    const char* name;
    // Sets up in the folder; gives the operation to run under the layer.
    std::function<std::function<void()>(const fs::path& dir)> arrange;
    std::vector<std::string> points;  // labels as the layer gives them: what, then the file's name
  };
  const Case cases[] = {
      {"the local backups' folder made",
       [](const fs::path& dir) -> std::function<void()> {
         return [dir] { ASSERT_TRUE(backup_restore::make_backup_folder((dir / "backups" / "migration").string())); };
       },
       {"creation of folder backups", "creation of folder migration"}},
      {"the second copy's folder made",
       [](const fs::path& dir) -> std::function<void()> {
         EXPECT_TRUE(schema::open_db((dir / "agent.sqlite").string()));
         return [dir] {
           auto copied = backup_restore::copy_to_second_disk((dir / "agent.sqlite").string(),
                                                             (dir / "second" / "database").string(), "2026-03-01");
           ASSERT_TRUE(copied) << copied.error().text;
         };
       },
       {"creation of folder second", "creation of folder database"}},
      {"a stale temporary copy of a backup removed",
       [](const fs::path& dir) -> std::function<void()> {
         put(dir / ".plain-1.sqlite", "x");
         fs::last_write_time(dir / ".plain-1.sqlite", fs::file_time_type::clock::now() - std::chrono::hours(48));
         return [dir] { ASSERT_TRUE(backup_restore::clean_stale_backup_temps(dir.string())); };
       },
       {"removal of .plain-1.sqlite"}},
      {"the close backups beyond the newest three removed",
       [](const fs::path& dir) -> std::function<void()> {
         for (int i = 1; i <= 4; ++i)
           put(dir / "backups" / "tray-close" / ("close-20200101-00000" + std::to_string(i) + ".sqlite"), "old");
         EXPECT_TRUE(schema::open_db((dir / "agent.sqlite").string()));
         return [dir] {
           auto db = schema::open_db((dir / "agent.sqlite").string());
           ASSERT_TRUE(db);
           ASSERT_TRUE(tray_status::tray_close_preflight(*db));
         };
       },
       {"removal of close-20200101-000001.sqlite", "removal of close-20200101-000002.sqlite"}},
      {"a spool file's leftover removed",
       [](const fs::path& dir) -> std::function<void()> {
         put(dir / ".upload-0123456789abcdef01234567.tmp", "x");
         return [dir] { http::remove_spool_leftovers(dir.string()); };
       },
       {"removal of .upload-0123456789abcdef01234567.tmp"}},
      {"the companions' old copies removed",
       [](const fs::path& dir) -> std::function<void()> {
         put(dir / "app" / "uninstall_service.sh.old", "old");
         return [dir] {
           (void)companions::refresh_companions_at((dir / "app").string(), {{"uninstall_service.sh", "new"}});
         };
       },
       {"removal of uninstall_service.sh.old"}},
      {"the update helper's copy removed at the worker's start",
       [](const fs::path& dir) -> std::function<void()> {
         const std::string db_path = (dir / "agent.sqlite").string();
         put(fs::path(update::update_folder(db_path)) / update::kHelperFile, "old helper");
         return [db_path] { update::worker_start_up(schema::connector(db_path), db_path); };
       },
       {"removal of helper.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    auto operate = c.arrange(dir.path());
    ASSERT_TRUE(operate);
    std::vector<std::string> labels;
    {
      testing_support::FaultingFiles files;
      operate();
      labels = files.point_labels();
    }
    for (const auto& point : c.points)
      EXPECT_NE(std::find(labels.begin(), labels.end(), point), labels.end()) << "not met: " << point;
  }
}

// A spooled request body: its file made, written and removed through the file calls.
TEST(FileLayerReach, ASpooledBodyIsMadeWrittenAndRemovedThroughTheLayer) {
  testing_support::FaultingLayer layer;
  testing_support::TempDir dir;
  std::vector<std::string> labels;
  std::string name;
  {
    testing_support::FaultingFiles files;
    auto writer = http::SpoolWriter::create(dir.path().string());
    ASSERT_TRUE(writer);
    name = fs::path(writer->path()).filename().string();
    ASSERT_TRUE(writer->write("name=value"));
    auto body = writer->finish();
    ASSERT_TRUE(body);
    body->reset();
    labels = files.point_labels();
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"creation of " + name, "write " + name, "removal of " + name}));
  EXPECT_FALSE(fs::exists(dir.path() / name));
}

// A drive whose folder cannot hold backups is left as it was found: the folders made to try it are
// made and removed through the file calls.
TEST(FileLayerReach, TheSecondDiskSearchMakesAndRemovesItsFoldersThroughTheLayer) {
  testing_support::FaultingLayer layer;
  testing_support::TempDir roots;
  const fs::path root = roots.path() / "H";
  fs::create_directories(root);
  platform::Machine machine;
  machine.elevated = true;
  machine.system_drive = "C:";
  machine.volumes = {platform::Volume{"H:", root.string(), true, "NTFS", 600ull << 20}};
  platform::set_machine_volumes_for_tests(&machine);
  UnwritableMedium unwritable;
  testing_support::TempDb site;
  auto db = schema::open_db(site.path());
  ASSERT_TRUE(db);
  std::vector<std::string> labels;
  {
    testing_support::FaultingFiles files;
    platform::set_file_writes_for_tests(&unwritable);
    ASSERT_TRUE(backup_restore::ensure_secondary_dir_default(*db));
    platform::set_file_writes_for_tests(nullptr);
    labels = files.point_labels();
  }
  platform::set_machine_volumes_for_tests(nullptr);
  for (const char* point : {"creation of folder Orvi-Access-backups", "creation of folder database",
                            "removal of folder database", "removal of folder Orvi-Access-backups"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), point), labels.end()) << "not met: " << point;
  EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
