// The resumable download of an update package from an HTTPS file host with a test authority:
// resume, a server that ignores or misanswers the range, short and long bodies, and what
// happens to the part file in each case.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cloud/cloud_client.h"
#include "crypto/sha256.h"
#include "support/fake_cloud.h"
#include "support/faulting_files.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"
#include "update/install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CloudAnswer;
using testing_support::CloudRequest;
using testing_support::FakeCloud;
using testing_support::ScopedEnv;

// The letters a to w repeat every 23 bytes, so neighbouring offsets hold different letters: byte
// 1200 is 'e' (1200 % 23 = 4) and byte 1199 is 'd'. A body joined one byte off therefore cannot
// pass for the package.
std::string package_bytes() {
  std::string s;
  for (int i = 0; i < 5000; ++i) s.push_back(static_cast<char>('a' + i % 23));
  return s;
}

// A file that cannot be opened reads as an empty string, so comparing with the non-empty package
// also proves that the file is there.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// next call reads the file.
void write_all(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string write_pem(const testing_support::TempDir& dir, const std::string& pem) {
  const std::string path = dir.file("ca.pem");
  write_all(path, pem);
  return path;
}

// How the file host answers a request for the package.
enum class Host { honest, ignores_range, wrong_range, refuses_range, short_body, long_body };

// Member order matters: the PEM file needs dir and authority, the host's certificate needs
// authority, and staged needs dir. Moving one of them above what it uses would read a member not
// yet constructed.
class UpdateDownload : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  testing_support::TestAuthority authority;
  ScopedEnv ca{cloud::kTestCaEnv, write_pem(dir, authority.pem())};
  FakeCloud host{"", authority.issue("IP:127.0.0.1")};
  // A local test service in force, so that the test authority is trusted for the file host.
  ScopedEnv base{cloud::kCloudUrlEnv, fmt::format("http://127.0.0.1:{}", FakeCloud::refused_port())};
  const std::string package = package_bytes();
  const std::string staged = dir.file("staged.exe");
  update::UpdateManifest manifest;
  Host mode = Host::honest;

  // The manifest describes the honest package of 5000 bytes. The handler reads mode at each
  // request, so a test switches the host's behaviour by setting mode, without installing a new
  // handler.
  void SetUp() override {
    manifest.version = "9.9.9";
    manifest.url = host.url() + "/files/orvi.bin";
    manifest.sha256 = crypto::sha256_hex(package);
    manifest.size = package.size();
    host.set_handler([this](const CloudRequest& r) { return answer(r); });
  }

  // The name carries the first 12 hex digits of the digest, which keeps parts of different
  // packages apart. It has to match the name the download uses, or the resume tests would prepare
  // a file that nobody reads.
  std::string part_path() const { return dir.file("staged." + manifest.sha256.substr(0, 12) + ".part"); }

  // The order of the branches decides the answer: a refused range applies only to a resuming
  // request, while the short and long bodies are sent whatever range was asked for.
  std::optional<CloudAnswer> answer(const CloudRequest& r) {
    CloudAnswer a;
    a.content_type = "application/octet-stream";
    std::size_t from = 0;
    // "bytes=" is six characters long, so "bytes=1200-" leaves "1200-", and stoul stops at the
    // dash and gives 1200.
    if (auto h = r.headers.find("range"); h != r.headers.end()) from = std::stoul(h->second.substr(6));
    if (mode == Host::refuses_range && from > 0) {
      a.status = 416;
      a.body = "";
      return a;
    }
    if (mode == Host::short_body) {
      a.body = package.substr(0, 3000);
      return a;
    }
    if (mode == Host::long_body) {
      a.body = package + "X";
      return a;
    }
    if (from == 0 || mode == Host::ignores_range) {
      a.body = package;
      return a;
    }
    // The wrong range starts one byte early, 1199 for a request from 1200. Header and body agree
    // with each other, so only a comparison with the offset asked for can notice it.
    const std::size_t start = mode == Host::wrong_range ? from - 1 : from;
    a.status = 206;
    a.body = package.substr(start);
    // The last position in Content-Range is inclusive, hence size minus one: a resume from 1200
    // gives "bytes 1200-4999/5000".
    a.extra_headers = fmt::format("Content-Range: bytes {}-{}/{}\r\n", start, package.size() - 1, package.size());
    return a;
  }

  base::Outcome<void> download(std::optional<std::string> authorization = std::nullopt) {
    return update::download_update(manifest, staged, authorization);
  }
};

TEST_F(UpdateDownload, FreshDownloadIsProvenAndStagedExecutableWithoutAPartFile) {
  ASSERT_TRUE(download("Bearer site-1.secret-1"));
  EXPECT_EQ(read_all(staged), package);
  EXPECT_FALSE(fs::exists(part_path()));
  EXPECT_NE(fs::status(staged).permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_EQ(host.requests().size(), 1u);
  EXPECT_EQ(host.requests()[0].headers.at("authorization"), "Bearer site-1.secret-1");
  EXPECT_FALSE(host.requests()[0].has_header("range"));
}

// The first call is satisfied by the digest of the staged file alone. The request count is still
// zero before the second call, so the single request at the end belongs to the replacement.
TEST_F(UpdateDownload, MatchingStagedFileIsUsedWithoutTheNetworkAndAWrongOneIsReplaced) {
  write_all(staged, package);
  ASSERT_TRUE(download());
  EXPECT_TRUE(host.requests().empty());

  write_all(staged, "an older build");
  ASSERT_TRUE(download());
  EXPECT_EQ(read_all(staged), package);
  EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(UpdateDownload, ResumesFromThePartFileAndDropsPartsOfOtherPackages) {
  write_all(part_path(), package.substr(0, 1200));
  // Twelve other digits in the same folder make this a part of another package, which the download
  // has to clear away.
  write_all(dir.file("staged.0123456789ab.part"), "other package");
  ASSERT_TRUE(download());
  EXPECT_EQ(read_all(staged), package);
  EXPECT_EQ(host.requests().at(0).headers.at("range"), "bytes=1200-");
  EXPECT_FALSE(fs::exists(dir.file("staged.0123456789ab.part")));
}

TEST_F(UpdateDownload, PartFileAsLongAsThePackageStartsOverWithoutRange) {
  // The length is complete but the content is wrong, as 'z' does not occur in the package.
  // Resuming would ask for bytes from 5000 on, past the last one at 4999.
  write_all(part_path(), std::string(package.size(), 'z'));
  ASSERT_TRUE(download());
  EXPECT_EQ(read_all(staged), package);
  EXPECT_FALSE(host.requests().at(0).has_header("range"));
}

// The host sends all 5000 bytes although 1200 are already on disk. Appending them would give 6200
// bytes, so the part has to be emptied first.
TEST_F(UpdateDownload, HostIgnoringRangeRestartsIntoATruncatedPartFile) {
  mode = Host::ignores_range;
  write_all(part_path(), package.substr(0, 1200));
  ASSERT_TRUE(download());
  EXPECT_EQ(read_all(staged), package);
}

struct FaultCase {
  Host mode;
  std::string error;
  bool part_kept;
};

TEST_F(UpdateDownload, FaultsGiveTheirTextAndKeepOnlyAResumablePart) {
  const std::vector<FaultCase> cases = {
      {Host::wrong_range, "下載更新失敗：伺服器回的續傳範圍不對，下次從頭下載", false},
      {Host::refuses_range, "下載更新失敗：The requested URL returned error: 416", false},
      {Host::short_body, "下載更新中斷（已收 3000／5000 位元組，下次接著下載）", true},
      {Host::long_body, "更新檔與簽章內容不符，已拒絕", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    mode = c.mode;
    // Resuming cases start from a part file; the body cases start from nothing.
    const bool resumes = c.mode == Host::wrong_range || c.mode == Host::refuses_range;
    // The short body leaves a part behind, which would turn the following long body case into a
    // resume. Removing a path that does not exist is no error.
    fs::remove(part_path());
    if (resumes) write_all(part_path(), package.substr(0, 1200));
    testing_support::FaultingLayer layer;
    std::vector<std::string> points;
    // The file layer watches only the download itself. The labels are copied out before it goes
    // out of scope, and the checks afterwards run without it.
    auto r = [&] {
      testing_support::FaultingFiles files;
      auto done = download();
      points = files.point_labels();
      return done;
    }();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(fs::exists(part_path()), c.part_kept);
    // A part file given up is removed through the file calls.
    const std::string removal = "removal of " + fs::path(part_path()).filename().string();
    EXPECT_EQ(std::count(points.begin(), points.end(), removal) > 0, !c.part_kept);
    EXPECT_FALSE(fs::exists(staged));
  }
  // The kept short part is resumed by the next attempt.
  mode = Host::honest;
  // The long body case ran last and its part is gone, so the 3000 bytes are written again by hand.
  write_all(part_path(), package.substr(0, 3000));
  ASSERT_TRUE(download());
  EXPECT_EQ(host.requests().back().headers.at("range"), "bytes=3000-");
}

// The part file's creation, writes, sync and move meet the test file layer: a failed one is
// said in words, and nothing is staged that was not proven.
TEST_F(UpdateDownload, AFailedWriteOfThePackageIsSaidAndStagesNothing) {
  testing_support::FaultingLayer layer;
  std::int64_t points = 0;
  {
    // A first run without a fault counts the write points, and the loop then fails them one after
    // another.
    testing_support::FaultingFiles counting;
    ASSERT_TRUE(download());
    points = counting.points();
  }
  ASSERT_GE(points, 4) << "the part file's creation, write, sync and move";
  for (std::int64_t at = 1; at <= points; ++at) {
    SCOPED_TRACE("write point " + std::to_string(at));
    // Both files must go before each round: a matching staged file would end the download before
    // any write, and the chosen point would never be reached.
    fs::remove(staged);
    fs::remove(part_path());
    base::Outcome<void> r;
    {
      testing_support::FaultingFiles files({.at = at, .fault = testing_support::WriteFault::io_error});
      r = download();
      EXPECT_TRUE(files.fired());
    }
    // A fault may be absorbed by the download. Success is then accepted, but only with the whole
    // package in place.
    if (r) {
      EXPECT_EQ(read_all(staged), package) << "success answered for a package not staged whole";
      continue;
    }
    EXPECT_TRUE(testing_support::said_in_words(r.error().text)) << r.error().text;
    EXPECT_TRUE(!fs::exists(staged) || read_all(staged) == package);
  }
}

TEST_F(UpdateDownload, NoConnectionIsARequestFailure) {
  manifest.url = fmt::format("https://127.0.0.1:{}/files/orvi.bin", FakeCloud::refused_port());
  auto r = download();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("下載更新失敗：")) << r.error().text;
}

// Each round spoils one of the two values and leaves the other right, so neither check can stand
// in for the other. A file that cannot be read gets a text of its own.
TEST(UpdateDigest, SizeAndDigestMustBothMatch) {
  testing_support::TempDir dir;
  const std::string path = dir.file("p.bin");
  write_all(path, "hello");
  update::UpdateManifest m;
  m.sha256 = crypto::sha256_hex("hello");
  m.size = 5;
  EXPECT_TRUE(update::verify_download_digest(path, m));
  m.size = 6;
  EXPECT_EQ(update::verify_download_digest(path, m).error().text, "更新檔與簽章內容不符，已拒絕");
  m.size = 5;
  m.sha256 = crypto::sha256_hex("hellO");
  EXPECT_EQ(update::verify_download_digest(path, m).error().text, "更新檔與簽章內容不符，已拒絕");
  EXPECT_TRUE(update::verify_download_digest(dir.file("missing"), m).error().text.starts_with("無法讀取更新檔："));
}

}  // namespace
