// Choosing the catalogue's file of a table, and the HTTPS download against the fake catalogue.
#include "payroll/source_sync.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "payroll/official_download.h"
#include "platform/clock.h"
#include "platform/registry_store.h"
#include "support/fake_catalogue.h"

namespace {

using payroll::Candidate;
using payroll::find_payroll_source;
using testing_support::CatalogueFile;
using testing_support::FakeCatalogue;

// The year is the number directly before the first 年, so a space between them gives 0, as does a
// number too large for an int. The month needs a year before it: 年度7月表 gives 0 for both. Digits
// right after 年 count once a 月 follows somewhere, so 114年7日之月表 gives 7 but 114年7日表 gives 0. In
// 113年；114年7月 the month belongs to the second year and is not taken.
TEST(CatalogueCandidates, YearAndMonthOfADescription) {
  struct {
    std::string_view text;
    int year, month;
  } cases[] = {
      {"114年勞工保險投保薪資分級表", 114, 0},
      {"114年7月勞工保險投保薪資分級表", 114, 7},
      {"自0114年01月起", 114, 1},
      {"勞工保險投保薪資分級表", 0, 0},
      {"年度7月表", 0, 0},
      {"民國114 年表", 0, 0},
      {"114年7日表", 114, 0},
      {"114年7日之月表", 114, 7},
      {"99999999999年表", 0, 0},
      {"113年表；114年7月", 113, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payroll::description_year(c.text), c.year) << c.text;
    EXPECT_EQ(payroll::description_month(c.text), c.month) << c.text;
  }
}

TEST(CatalogueCandidates, ReadFromTheAnswer) {
  const auto& labor = *find_payroll_source(payroll::kLaborGradeKey);
  // Six entries, of which the first and last stay, in their listed order. The others fall out for
  // a format in lower case, an address that is a number, the description of another table, and an
  // element that is not an object.
  auto c = payroll::catalogue_candidates(
      R"({"result":{"distribution":[)"
      R"({"resourceDescription":"114年勞工保險投保薪資分級表","resourceFormat":"JSON","resourceDownloadUrl":"https://a/1"},)"
      R"({"resourceDescription":"115年勞工保險投保薪資分級表","resourceFormat":"json","resourceDownloadUrl":"https://a/2"},)"
      R"({"resourceDescription":"115年勞工保險投保薪資分級表","resourceFormat":"JSON","resourceDownloadUrl":3},)"
      R"({"resourceDescription":"115年其他表","resourceFormat":"JSON","resourceDownloadUrl":"https://a/4"},"x",)"
      R"({"resourceDescription":"115年7月勞工保險投保薪資分級表（更正）","resourceFormat":"JSON","resourceDownloadUrl":"https://a/5"}]}})",
      labor);
  ASSERT_TRUE(c) << c.error().text;
  ASSERT_EQ(c->size(), 2u);
  EXPECT_EQ((*c)[0].url, "https://a/1");
  EXPECT_EQ((*c)[1].url, "https://a/5");
  EXPECT_EQ((*c)[1].month, 7);

  struct {
    std::string answer;
    std::string refusal;
  } faults[] = {
      {"<html>", "政府資料目錄格式無法辨識；未匯入"},
      {R"({"result":{}})", "政府資料目錄缺少下載資源；未匯入"},
      {R"({"result":{"distribution":{}}})", "政府資料目錄缺少下載資源；未匯入"},
      {R"({"result":{"distribution":[]}})", "政府資料目錄找不到「勞保投保薪資分級表」下載資源；未匯入"},
  };
  // A missing distribution and one that is not an array share a refusal. An empty array is a valid
  // list without a match, so its refusal names the table instead.
  for (const auto& f : faults) EXPECT_EQ(payroll::catalogue_candidates(f.answer, labor).error().text, f.refusal);
}

TEST(CatalogueCandidates, TheNewestEditionNotAfterThisYear) {
  // The second field of a candidate is its address, used here as a label, so the result shows
  // which one was chosen. A refusal comes back as its text.
  const auto pick = [](std::string_view key, std::vector<Candidate> cs, int year) {
    auto c = payroll::choose_candidate(std::move(cs), *find_payroll_source(key), year);
    return c ? c->url : c.error().text;
  };
  // The years are out of order on purpose: taking simply the first or the last entry would fail.
  // For 115 the 116 edition is dropped and 115 wins; for 113 nothing is left and the table is
  // refused.
  const std::vector<Candidate> years = {{"", "114", 114, 0}, {"", "116", 116, 0}, {"", "115", 115, 0}};
  EXPECT_EQ(pick(payroll::kLaborGradeKey, years, 115), "115");
  EXPECT_EQ(pick(payroll::kLaborGradeKey, years, 114), "114");
  EXPECT_EQ(pick(payroll::kLaborGradeKey, years, 113), "勞保投保薪資分級表 尚無本年度或較新的官方版本；未匯入");
  // The withholding table keeps every candidate, a future one included.
  EXPECT_EQ(pick(payroll::kWithholdingTableKey, years, 114), "116");
  const std::vector<Candidate> months = {{"", "jan", 114, 1}, {"", "jul", 114, 7}, {"", "jul-2", 114, 7}};
  // Within one year the later month wins, 7 over 1. Of two candidates equal in year and month the
  // first listed is kept.
  EXPECT_EQ(pick(payroll::kLaborShareKey, months, 114), "jul");
  // A file without a year: only the pension table keeps it, and only when nothing with a year is left.
  const std::vector<Candidate> yearless = {{"", "plain", 0, 0}, {"", "117", 117, 0}};
  // The 117 edition lies after 115 and is dropped, which leaves the file without a year. In the
  // next case 113 is allowed, so it wins over that file.
  EXPECT_EQ(pick(payroll::kLaborPensionGradeKey, yearless, 115), "plain");
  EXPECT_EQ(pick(payroll::kLaborPensionGradeKey, {{"", "plain", 0, 0}, {"", "113", 113, 0}}, 115), "113");
  EXPECT_EQ(pick(payroll::kHealthGradeKey, yearless, 115), "健保投保金額分級表 尚無本年度或較新的官方版本；未匯入");
}

// ---- the download -----------------------------------------------------------------------------

class OfficialDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before use_in_registry(), so that the catalogue's settings go to the registry held
    // in memory and not to the machine's own.
    platform::registry::use_memory_for_tests(true);
    catalogue.use_in_registry();
  }
  void TearDown() override { platform::registry::use_memory_for_tests(false); }

  base::Outcome<std::string> fetch(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(10)) {
    return payroll::fetch_official_source(catalogue.url() + path, limit);
  }

  FakeCatalogue catalogue;
};

TEST_F(OfficialDownload, ABodyComesBackAsItsBytes) {
  // The table is given a UTF-8 byte order mark in front. The download must hand it on untouched,
  // since the comparison is byte for byte.
  const std::string bytes = "\xEF\xBB\xBF" + FakeCatalogue::table(payroll::kHealthGradeKey);
  catalogue.set_file(payroll::kHealthGradeKey, CatalogueFile{200, bytes});
  auto body = fetch(FakeCatalogue::current_path(payroll::kHealthGradeKey));
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, bytes);
}

TEST_F(OfficialDownload, FailuresCarryTheirPrefix) {
  catalogue.set_file_at("/files/a", CatalogueFile{404, "gone"});
  catalogue.set_file_at("/files/b", CatalogueFile{500, "{}"});
  // One byte over the cap is refused while reading, with its own prefix; /files/d holds exactly
  // the cap and must pass.
  catalogue.set_file_at("/files/c", CatalogueFile{200, std::string(payroll::kOfficialBodyCap + 1, 'x')});
  catalogue.set_file_at("/files/d", CatalogueFile{200, std::string(payroll::kOfficialBodyCap, 'x')});
  struct {
    std::string path;
    std::string prefix;
  } cases[] = {{"/files/a", "官方來源連線失敗："}, {"/files/b", "官方來源連線失敗："}, {"/files/c", "讀取官方來源失敗："}};
  for (const auto& c : cases) {
    auto r = fetch(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().text.starts_with(c.prefix)) << c.path << ": " << r.error().text;
    // The text must be longer than its prefix, so that a reason follows it.
    EXPECT_GT(r.error().text.size(), c.prefix.size()) << c.path;
  }
  auto at_cap = fetch("/files/d");
  ASSERT_TRUE(at_cap) << at_cap.error().text;
  EXPECT_EQ(at_cap->size(), payroll::kOfficialBodyCap);
}

// A download without an answer says why in words that name the host, not in the client's English.
TEST_F(OfficialDownload, FailuresSayWhyInWords) {
  catalogue.set_file_at("/files/gone", CatalogueFile{404, "gone"});
  catalogue.set_file_at("/files/down", CatalogueFile{503, "{}"});
  catalogue.set_file_at("/files/slow", CatalogueFile{200, "[]", std::chrono::seconds(20)});
  // A port bound and not listening refuses the connection.
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0, from the zeroed struct, lets the system pick a free port, which getsockname then reads
  // back. The socket stays open through the cases so that no other process can take the port and
  // answer.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t size = sizeof at;
  ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const std::string refused = "https://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/api";
  // Cuts the host out of the address: 8 is the length of the scheme with its slashes, and the last
  // colon stands before the port. With a host of 9 characters that colon is at 17, and 17 - 8
  // gives the 9 to keep.
  const std::string host = catalogue.url().substr(8, catalogue.url().rfind(':') - 8);
  // Only the slow answer is meant to meet its time limit; the others have room for a busy machine.
  const std::chrono::seconds room(30), short_wait(1);
  const struct {
    std::string address;
    std::chrono::seconds time_out;
    std::string text;
  } cases[] = {
      {catalogue.url() + "/files/gone", room, "官方來源連線失敗：" + host + " 回答錯誤碼 404（找不到這份資料）"},
      {catalogue.url() + "/files/down", room, "官方來源連線失敗：" + host + " 回答錯誤碼 503（伺服器暫時無法服務）"},
      {catalogue.url() + "/files/slow", short_wait, "官方來源連線失敗：" + host + " 在 1 秒內沒有回應"},
      {refused, room, "官方來源連線失敗：連不上 127.0.0.1：對方沒有接受連線；請確認這台電腦能連上網際網路，防火牆沒有擋下"},
  };
  for (const auto& c : cases) {
    auto r = payroll::fetch_official_source(c.address, c.time_out);
    ASSERT_FALSE(r) << c.address;
    EXPECT_EQ(r.error().text, c.text) << c.address;
  }
  ::close(closed);
  // Changed only after the cases above, because the answers with 404, 503 and the slow one need a
  // certificate the client accepts.
  platform::registry::set_text(payroll::kOfficialCaFileValue, "");
  auto untrusted = fetch("/files/labor_grade/current");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().text, "官方來源連線失敗：" + host +
                                        " 的憑證無法驗證：網路若經過會檢查加密連線的代理伺服器，請在政府資料目錄的設定加上它的憑證檔");
  // A name the resolver does not know (no lookup leaves this machine in a test), and what the
  // client alone can tell, after words of ours.
  EXPECT_EQ(payroll::failed_connection_words({net::GetFailure::before_answer, "Could not resolve host: data.example",
                                              net::GetCause::resolve},
                                             "https://user@data.example:8443/api/v2", std::chrono::seconds(25)),
            "找不到主機 data.example：請確認位址，以及這台電腦的網路與 DNS 設定");
  // No cause is given here, so the client's own message follows the general words unchanged.
  // Neither of these two results has the prefix that errors of fetch_official_source carry.
  EXPECT_EQ(payroll::failed_connection_words({net::GetFailure::before_answer, "Recv failure: Connection reset by peer"},
                                             "https://data.example/", std::chrono::seconds(25)),
            "連線沒有完成 Recv failure: Connection reset by peer");
}

TEST_F(OfficialDownload, OneTimeOutCoversTheWait) {
  // The answer is held back for 20 seconds and the limit is 1. The bound of 8 leaves room for a
  // busy machine, yet is short enough to show that the call did not wait for the answer.
  catalogue.set_file_at("/files/slow", CatalogueFile{200, "[]", std::chrono::seconds(20)});
  // A steady clock, so that a change of the system time during the test cannot alter the measured
  // wait.
  const auto started = std::chrono::steady_clock::now();
  auto r = fetch("/files/slow", std::chrono::seconds(1));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("官方來源連線失敗：")) << r.error().text;
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST_F(OfficialDownload, OnlyVerifiedHttps) {
  // Without the test authority the certificate is not trusted.
  platform::registry::set_text(payroll::kOfficialCaFileValue, "");
  auto untrusted = fetch("/files/labor_grade/current");
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().text.starts_with("官方來源連線失敗：")) << untrusted.error().text;
  // Puts the test authority back. Without it the requests below would fail on the certificate, and
  // the refusals of plain HTTP would prove nothing.
  catalogue.use_in_registry();
  // Plain HTTP is refused, as is a redirect to it; a redirect to HTTPS is followed.
  std::string plain = catalogue.url();
  // Replaces the five letters of the scheme and keeps host and port, so the address differs from a
  // working one in its scheme alone.
  plain.replace(0, 5, "http");
  auto http = payroll::fetch_official_source(plain + "/files/labor_grade/current", std::chrono::seconds(5));
  ASSERT_FALSE(http);
  EXPECT_TRUE(http.error().text.starts_with("官方來源連線失敗：")) << http.error().text;
  catalogue.set_file_at("/files/to-http", CatalogueFile{302, "", {}, plain + "/files/labor_grade/current"});
  auto redirected = fetch("/files/to-http");
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().text.starts_with("官方來源連線失敗：")) << redirected.error().text;
  catalogue.set_file_at("/files/to-https", CatalogueFile{302, "", {}, catalogue.url() + "/files/labor_grade/current"});
  auto followed = fetch("/files/to-https");
  ASSERT_TRUE(followed) << followed.error().text;
  // The body is the table at the redirect's target, not the empty body of the 302 answer.
  EXPECT_EQ(*followed, FakeCatalogue::table(payroll::kLaborGradeKey));
}

// This test has no fixture, so it switches the registry to memory itself and back at the end. Its
// checks are all EXPECT, which do not leave the test early, so the switch back is reached. An
// absent value and a blank one both give no base; otherwise outer spaces and all trailing slashes
// are removed.
TEST(CatalogueBase, FromTheProductKey) {
  platform::registry::use_memory_for_tests(true);
  EXPECT_EQ(payroll::catalogue_base(), std::nullopt);
  platform::registry::set_text(payroll::kCatalogueBaseValue, "  ");
  EXPECT_EQ(payroll::catalogue_base(), std::nullopt);
  platform::registry::set_text(payroll::kCatalogueBaseValue, " https://data.example.gov.tw// ");
  EXPECT_EQ(payroll::catalogue_base(), "https://data.example.gov.tw");
  platform::registry::use_memory_for_tests(false);
}

}  // namespace
