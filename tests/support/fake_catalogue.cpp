/*
 * Serves a made-up catalogue of official payroll tables from a local TLS server. A dataset request
 * is answered with a list of download links, and a link under /files/ with the table itself;
 * use_in_registry points the payroll code here. What a test sets through the set_ methods comes
 * before the built-in answers, and reset brings those back. The setters and the server's answers
 * share files_ and datasets_, so mutex_ guards both maps. The tables are generated from the grade
 * arrays on each request.
 */
#include "support/fake_catalogue.h"

#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "base/json.h"
#include "payroll/official_download.h"
#include "payroll/source_list.h"
#include "platform/clock.h"
#include "platform/registry_store.h"

namespace testing_support {
namespace {

namespace json = base::json;

constexpr std::string_view kFilesPrefix = "/files/";
constexpr std::string_view kDatasetPrefix = "/api/v2/rest/dataset/";

// Insured amounts of the synthetic tables, near those in force.
// The labour grades below the minimum wage serve part-time work.
constexpr std::int64_t kLaborGrades[] = {11100, 12540, 13500, 15840, 16500, 17280, 17880, 19047, 20008,
                                         21009, 22000, 23100, 24000, 25250, 26400, 27600, 29500, 30300,
                                         31800, 33300, 34800, 36300, 38200, 40100, 42000, 43900, 45800};
// This array and the other two must stay in ascending order: the generators take each range's
// lower bound from the entry before it.
constexpr std::int64_t kHealthGrades[] = {
    29500,  30300,  31800,  33300,  34800,  36300,  38200,  40100,  42000,  43900,  45800,  48200,
    50600,  53000,  55400,  57800,  60800,  63800,  66800,  69800,  72800,  76500,  80200,  83900,
    87600,  92100,  96600,  101100, 105600, 110100, 115500, 120900, 126300, 131700, 137100, 142500,
    147900, 150000, 156400, 162800, 169200, 175600, 182000, 189500, 197000, 204500, 212000, 219500,
    228200, 236900, 245600, 254300, 263000, 271700, 280400, 289100, 297800, 313000};
constexpr std::int64_t kPensionGrades[] = {
    1500,   3000,   4500,   6000,   7500,   8700,   9900,   11100,  12540,  13500,  15840,  16500,  17280,
    17880,  19047,  20008,  21009,  22000,  23100,  24000,  25250,  26400,  27600,  28800,  30300,  31800,
    33300,  34800,  36300,  38200,  40100,  42000,  43900,  45800,  48200,  50600,  53000,  55400,  57800,
    60800,  63800,  66800,  69800,  72800,  76500,  80200,  83900,  87600,  92100,  96600,  101100, 105600,
    110100, 115500, 120900, 126300, 131700, 137100, 142500, 147900, 150000};

std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: 11100 has five digits, so it falls
    // before index 2 and gives "11,100". Expects a non-negative number, as a minus sign would be
    // counted as a digit.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Rounds to whole units, halves away from zero: 29500 at 0.01551 is 457.545 and gives 458.
std::int64_t share(std::int64_t amount, double rate) { return static_cast<std::int64_t>(std::llround(amount * rate)); }

std::string labor_grade_json() {
  json::Array rows;
  for (std::size_t i = 0; i < std::size(kLaborGrades); ++i) {
    const std::int64_t g = kLaborGrades[i];
    // Some amounts as texts with separators, as the official file mixes them.
    json::Value amount = i % 2 == 0 ? json::Value(grouped(g)) : json::Value(static_cast<long long>(g));
    rows.push_back(json::Object{{"級距", fmt::format("第{}級", i + 1)}, {"月投保薪資", amount},
                                {"適用起日", "2026-01-01"}});
  }
  return json::dump(rows);
}

std::string labor_share_json() {
  json::Array rows;
  // The two factors are 20% and 70% of the 12.5% that the rate columns add up to; for 22000 they
  // give 550 and 1925.
  for (std::int64_t g : kLaborGrades)
    rows.push_back(json::Object{{"投保薪資", grouped(g)},
                                {"勞保普通費率", "11.5%"},
                                {"就保費率", "1%"},
                                {"勞工應負擔保費金額", static_cast<long long>(share(g, 0.025))},
                                {"單位應負擔保費金額", static_cast<long long>(share(g, 0.0875))}});
  return json::dump(rows);
}

std::string disaster_rate_json() {
  json::Array rows;
  // Numbers are padded to four digits, "0001" to "0055", and stay texts so that the leading zeros
  // survive.
  for (int i = 1; i <= 55; ++i)
    rows.push_back(json::Object{{"費率編號", fmt::format("{:04}", i)}, {"行業類別", fmt::format("行業{}", i)},
                                {"災保費率%", "0.21"}});
  return json::dump(rows);
}

std::string pension_grade_json() {
  json::Array rows;
  const std::size_t n = std::size(kPensionGrades);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t g = kPensionGrades[i];
    std::string range;
    // The first range is open below and the last open above; those between start one above the
    // previous grade. The array gives "1,500元以下", then "1,501元至3,000元", and at the end
    // "147,901元以上".
    if (i == 0) range = grouped(g) + "元以下";
    else if (i + 1 == n) range = grouped(kPensionGrades[i - 1] + 1) + "元以上";
    else range = grouped(kPensionGrades[i - 1] + 1) + "元至" + grouped(g) + "元";
    rows.push_back(json::Object{{"級距", static_cast<long long>(i + 1)},
                                {"實際工資/執行業務所得", range},
                                {"月提繳工資金額/月提繳執行業務所得金額", grouped(g)},
                                {"生效日", "2026-01-01"}});
  }
  return json::dump(rows);
}

std::string health_grade_csv() {
  std::string out = "組別級距,投保等級,月投保金額,實際薪資月額\r\n";
  for (std::size_t i = 0; i < std::size(kHealthGrades); ++i) {
    const std::int64_t g = kHealthGrades[i];
    const std::string actual = i == 0 ? grouped(g) + "以下" : grouped(kHealthGrades[i - 1] + 1) + "-" + grouped(g);
    // Twelve grades make a group, so index 11 is still in group 1 and index 12 opens group 2.
    // Amounts are quoted because their separators are commas too.
    out += fmt::format("第{}組,{},\"{}\",\"{}\"\r\n", i / 12 + 1, i + 1, grouped(g), actual);
  }
  return out;
}

std::string health_share_csv() {
  std::string out = "投保金額等級,月投保金額,本人負擔金額,本人+1眷口負擔金額,本人+2眷口負擔金額,本人+3眷口負擔金額,"
                    "投保單位負擔金額,政府補助金額\r\n";
  for (std::size_t i = 0; i < std::size(kHealthGrades); ++i) {
    const std::int64_t g = kHealthGrades[i];
    // Rounded before it is multiplied, so the dependant columns are exact multiples: 29500 gives
    // 458, 916, 1374 and 1832, where rounding 915.09 on its own would give 915.
    const std::int64_t own = share(g, 0.01551);
    out += fmt::format("{},\"{}\",{},{},{},{},{},{}\r\n", i + 1, grouped(g), own, own * 2, own * 3, own * 4,
                       share(g, 0.0484), share(g, 0.0052));
  }
  return out;
}

std::string withholding_csv() {
  std::string out = "每月薪資所得,配偶及受扶養親屬計0人,配偶及受扶養親屬計1人,配偶及受扶養親屬計2人\r\n";
  out += "\"84,500以下\",0,0,0\r\n";
  std::int64_t tax = 0;
  for (std::int64_t low = 84501; low < 100000; low += 500) {
    // Tax is 0 up to the row of 88,000, jumps to 2000 at 88,501 and then grows by 10 a row: 89,001
    // has 2010 and 99,501 has 2220.
    if (low == 88501) tax = 2000;
    else if (low > 88501) tax += 10;
    // The condition keeps the second column at 0 while there is no tax, where the subtraction
    // would give -1500; a tax of 2000 gives 500.
    out += fmt::format("\"{}~{}\",{},{},{}\r\n", grouped(low), grouped(low + 499), tax, tax > 0 ? tax - 1500 : 0, 0);
  }
  out += "\"100,000以上\",3000,1500,0\r\n";
  // A closing note without amounts, which a reader has to get past.
  out += "\"註：本表依所得稅法訂定\",,,\r\n";
  return out;
}

std::string catalogue_answer(std::string_view base, const std::vector<CatalogueEntry>& entries) {
  json::Array distribution;
  for (const auto& e : entries)
    distribution.push_back(json::Object{{"resourceDescription", e.description},
                                        {"resourceFormat", e.format},
                                        {"resourceDownloadUrl", std::string(base) + e.path},
                                        {"resourceID", "A59000000N-000001"}});
  return json::dump(json::Object{{"success", true}, {"result", json::Object{{"distribution", std::move(distribution)}}}});
}

const payroll::PayrollSource* source_of_dataset(std::string_view dataset) {
  for (const auto& s : payroll::kPayrollSources)
    if (s.dataset == dataset) return &s;
  return nullptr;
}

}  // namespace

FakeCatalogue::FakeCatalogue() : ca_file_(dir_.file("catalogue-ca.pem")), server_("", authority_.issue("IP:127.0.0.1")) {
  std::ofstream(ca_file_) << authority_.pem();
  // The handler keeps a pointer to this object, so the object must stay at its address while the
  // server runs.
  server_.set_handler([this](const CloudRequest& r) { return answer(r); });
}

void FakeCatalogue::use_in_registry() const {
  platform::registry::set_text(payroll::kCatalogueBaseValue, url());
  platform::registry::set_text(payroll::kOfficialCaFileValue, ca_file_);
}

std::string FakeCatalogue::current_path(std::string_view key) { return fmt::format("/files/{}/current", key); }

void FakeCatalogue::set_file(std::string_view key, CatalogueFile file) { set_file_at(current_path(key), std::move(file)); }

// Only paths under /files/ are looked up in files_; an entry stored for another path is never
// served. Setting a path again replaces its file.
void FakeCatalogue::set_file_at(std::string path, CatalogueFile file) {
  std::lock_guard lock(mutex_);
  files_[std::move(path)] = std::move(file);
}

void FakeCatalogue::set_entries(std::string_view key, const std::vector<CatalogueEntry>& entries) {
  // The text is built before set_dataset_text takes the lock.
  set_dataset_text(key, catalogue_answer(url(), entries));
}

void FakeCatalogue::set_dataset_text(std::string_view key, std::string text) {
  std::lock_guard lock(mutex_);
  datasets_[std::string(key)] = std::move(text);
}

void FakeCatalogue::reset() {
  std::lock_guard lock(mutex_);
  files_.clear();
  datasets_.clear();
}

std::string FakeCatalogue::table(std::string_view key) {
  if (key == payroll::kLaborGradeKey) return labor_grade_json();
  if (key == payroll::kLaborShareKey) return labor_share_json();
  if (key == payroll::kLaborDisasterRateKey) return disaster_rate_json();
  if (key == payroll::kLaborPensionGradeKey) return pension_grade_json();
  if (key == payroll::kHealthGradeKey) return health_grade_csv();
  if (key == payroll::kHealthShareKey) return health_share_csv();
  if (key == payroll::kWithholdingTableKey) return withholding_csv();
  // Empty means no such table; answer turns it into a 404.
  return {};
}

// The Republic of China calendar counts 1912 as year 1, so 2026 gives 115.
int FakeCatalogue::roc_year() { return platform::local_now().year - 1911; }

std::string FakeCatalogue::default_dataset(std::string_view key) const {
  // Used without a null check, so key must belong to a known source; answer passes the key of one
  // it has found. This runs under answer's lock and must not take mutex_ itself.
  const payroll::PayrollSource* s = payroll::find_payroll_source(key);
  const int year = roc_year();
  std::vector<CatalogueEntry> entries = {
      {fmt::format("{}年{}", year - 1, s->description), std::string(s->format), fmt::format("/files/{}/previous", key)},
      {fmt::format("{}年{}", year, s->description), std::string(s->format), current_path(key)},
      // A spelling of the format that never matches.
      {fmt::format("{}年{}（新版）", year, s->description), s->format == "JSON" ? "json" : "csv", "/files/missing"},
  };
  if (key == payroll::kLaborPensionGradeKey)
    entries.push_back({std::string(s->description), std::string(s->format), fmt::format("/files/{}/plain", key)});
  return catalogue_answer(url(), entries);
}

std::optional<CloudAnswer> FakeCatalogue::answer(const CloudRequest& request) const {
  const std::string& path = request.path;
  if (path.starts_with(kDatasetPrefix)) {
    const payroll::PayrollSource* s = source_of_dataset(std::string_view(path).substr(kDatasetPrefix.size()));
    if (!s) return CloudAnswer{404, R"({"success":false})"};
    std::lock_guard lock(mutex_);
    auto it = datasets_.find(s->key);
    return CloudAnswer{200, it != datasets_.end() ? it->second : default_dataset(s->key)};
  }
  if (path.starts_with(kFilesPrefix)) {
    std::lock_guard lock(mutex_);
    // A file set by a test wins by being present, even with an empty body, so error statuses and
    // redirects can be staged. The delay is passed on in the answer, not waited out here under the
    // lock.
    if (auto it = files_.find(path); it != files_.end()) {
      CloudAnswer a{it->second.status, it->second.body};
      a.delay = it->second.delay;
      if (!it->second.location.empty()) a.extra_headers = "Location: " + it->second.location + "\r\n";
      a.content_type = "application/octet-stream";
      return a;
    }
    const std::string_view rest = std::string_view(path).substr(kFilesPrefix.size());
    // The key is the part up to the next slash: "/files/k/previous" gives "k". With no slash left
    // the whole rest counts as the key.
    const std::string key(rest.substr(0, rest.find('/')));
    const std::string body = table(key);
    if (body.empty()) return CloudAnswer{404, "not found"};
    CloudAnswer a{200, body};
    a.content_type = "application/octet-stream";
    return a;
  }
  return CloudAnswer{404, "not found"};
}

}  // namespace testing_support
