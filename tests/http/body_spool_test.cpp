// A spooled form read with its long values left on disk must say exactly what the whole body
// parsed in memory says, and its files must go with the form.
#include "http/body_spool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/temp_dir.h"

namespace {

std::shared_ptr<const http::SpooledBody> spooled(const testing_support::TempDir& dir, const std::string& bytes) {
  auto w = http::SpoolWriter::create(dir.path().string());
  EXPECT_TRUE(w);
  EXPECT_TRUE(w->write(bytes));
  auto body = w->finish();
  EXPECT_TRUE(body);
  return *body;
}

std::size_t files_in(const testing_support::TempDir& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
  return n;
}

TEST(SpooledForm, LongValuesInTheirFilesReadAsTheWholeFormParsedInMemory) {
  const std::size_t big = http::kSpoolAbove + 1;
  // Escapes, multi-byte characters and broken sequences fall across the reading's pieces.
  const std::string escaped_han = [&] {
    std::string s;
    while (s.size() < 3 * big) s += "%E4%B8%AD";
    return s;
  }();
  const std::string raw_han = [&] {
    std::string s;
    while (s.size() < big + 7) s += "\xE4\xB8\xAD+";
    return s;
  }();
  // Each delimiter at every place of an eight-byte word, in names and in values.
  const std::string delimiters = [] {
    std::string s;
    for (int k = 0; k < 17; ++k) {
      s += "n" + std::string(k, 'a') + "=" + std::string(k, 'b') + "=c" + std::string(k % 8, 'd') + "+e%41&";
      // Escapes that are no bytes, signed ones, or ones cut by the end of a name or a member.
      s += "e%zz" + std::string(k % 8, 'f') + "=%=4%4=%%41%4%+5%+x&g%4=%a%+7&";
    }
    return s;
  }();
  struct Case {
    const char* what;
    std::string body;
    std::size_t files;  // members left in files
  };
  const std::vector<Case> cases = {
      {"escaped characters", "users_csv=" + escaped_han + "&mode=update", 1},
      {"raw characters and plus signs", "a=1&users_csv=" + raw_han, 1},
      {"broken sequences", "x=" + std::string(big, 'q') + "%FF%E4%B8&y=%E4" + std::string(big, '\xB8'), 2},
      {"a value of the spooling size stays in memory", "x=" + std::string(http::kSpoolAbove, 'v') + "&pad=" +
                                                           std::string(600, 'p'), 0},
      {"a long value replaced by a short one", "x=" + std::string(big, 'l') + "&x=short", 0},
      {"a short value replaced by a long one", "x=short&x=" + std::string(big, 'l') + "&x", 1},
      {"a name without a value after a long one", "x=" + std::string(big, 'l') + "&x&y=%2", 1},
      {"an escape cut by the end", "x=" + std::string(big, 'l') + "%4", 1},
      {"delimiters anywhere in a run", delimiters + "big=" + std::string(big, 'z') + "&" + delimiters, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const auto body = spooled(dir, c.body);
    const http::ParamMap whole = http::parse_query(base::utf8_lossy(c.body));
    {
      auto form = http::read_spooled_form_files(*body);
      ASSERT_TRUE(form) << form.error().message;
      EXPECT_EQ(form->files.size(), c.files);
      EXPECT_EQ(files_in(dir), 1 + c.files) << "each long value in a file beside the body";
      http::ParamMap joined = form->values;
      for (const auto& [name, file] : form->files) {
        EXPECT_FALSE(form->values.contains(name)) << name << " in both maps";
        auto mapped = http::MappedBody::map(file);
        ASSERT_TRUE(mapped);
        joined[name] = std::string(mapped->text());
      }
      EXPECT_TRUE(joined == whole);
      auto plain = http::read_spooled_form(*body);
      ASSERT_TRUE(plain);
      EXPECT_TRUE(*plain == whole) << "the in-memory reading is unchanged";
    }
    EXPECT_EQ(files_in(dir), 1u) << "the value files go with the form";
  }
}

TEST(SpoolLeftovers, OnlyTheSpoolsOwnFilesGoAtStart) {
  testing_support::TempDir dir;
  const std::string hex(24, 'a');
  struct Case {
    std::string name;
    bool file;
    bool stays;
  };
  const std::vector<Case> cases = {
      {".upload-" + hex + ".tmp", true, false},
      {".upload-0123456789abcdef01234567.tmp", true, false},
      {"orvi.sqlite", true, true},
      {"orvi.sqlite-wal", true, true},
      {".upload-short.tmp", true, true},
      {".upload-" + std::string(24, 'g') + ".tmp", true, true},
      {"x.upload-" + hex + ".tmp", true, true},
      {".upload-" + hex + ".tmp.keep", true, true},
      {".upload-" + std::string(23, 'b') + ".tmp", false, true},  // a folder of that name is not ours
  };
  for (const Case& c : cases) {
    if (c.file) std::ofstream(dir.path() / c.name) << "x";
    else std::filesystem::create_directory(dir.path() / c.name);
  }
  // A live upload's file, made the usual way, goes the same way as a crashed run's.
  auto live = http::SpoolWriter::create(dir.path().string());
  ASSERT_TRUE(live);
  ASSERT_TRUE(live->write("body"));
  const std::string live_path = live->path();

  http::remove_spool_leftovers(dir.path().string());
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), c.stays) << c.name;
  EXPECT_FALSE(std::filesystem::exists(live_path));
  EXPECT_EQ(http::spool_dir_of((dir.path() / "orvi.sqlite").string()), dir.path().string());
  EXPECT_EQ(http::spool_dir_of("orvi.sqlite"), ".");
}

}  // namespace
