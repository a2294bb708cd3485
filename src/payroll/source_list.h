// The seven official payroll tables that the open-data catalogue publishes: where each is found,
// how its file is validated before it is kept, and how many records a credible file holds. The
// list is fixed in the program; the console's sync buttons follow its order.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace payroll {

// How a downloaded file is validated (the counting and version text of each kind).
enum class ReaderKind { labor_grade_records, labor_share_records, json_table, csv_table };

struct PayrollSource {
  std::string_view key;
  std::string_view title;        // stored as `source_title`
  std::string_view dataset;      // the catalogue's dataset identifier
  std::string_view description;  // what the catalogue's description of the file must contain
  std::string_view format;       // "JSON" or "CSV", compared case-sensitively
  ReaderKind kind;
  std::size_t min_records;
  std::span<const std::string_view> required;  // JSON members or CSV columns
};

inline constexpr std::string_view kLaborGradeKey = "labor_grade";
inline constexpr std::string_view kLaborShareKey = "labor_share";
inline constexpr std::string_view kLaborDisasterRateKey = "labor_disaster_rate";
inline constexpr std::string_view kLaborPensionGradeKey = "labor_pension_grade";
inline constexpr std::string_view kHealthGradeKey = "health_grade";
inline constexpr std::string_view kHealthShareKey = "health_share";
inline constexpr std::string_view kWithholdingTableKey = "withholding_table";

inline constexpr std::string_view kJsonFormat = "JSON";
inline constexpr std::string_view kCsvFormat = "CSV";

// Member and column names of the official files that more than one reader uses.
inline constexpr std::string_view kLaborInsuredWageMember = "月投保薪資";
inline constexpr std::string_view kPensionWageMember = "月提繳工資金額/月提繳執行業務所得金額";
inline constexpr std::string_view kPensionRangeMember = "實際工資/執行業務所得";
inline constexpr std::string_view kLaborShareWageMember = "投保薪資";
inline constexpr std::string_view kLaborEmployeeShareMember = "勞工應負擔保費金額";
inline constexpr std::string_view kLaborEmployerShareMember = "單位應負擔保費金額";
inline constexpr std::string_view kHealthInsuredAmountColumn = "月投保金額";
inline constexpr std::string_view kHealthEmployerColumn = "投保單位負擔金額";
inline constexpr std::string_view kMonthlySalaryColumn = "每月薪資所得";
inline constexpr std::string_view kZeroDependentsColumn = "配偶及受扶養親屬計0人";

inline constexpr std::string_view kDisasterRateColumns[] = {"費率編號", "行業類別", "災保費率%"};
inline constexpr std::string_view kPensionGradeColumns[] = {kPensionRangeMember, kPensionWageMember, "生效日"};
inline constexpr std::string_view kHealthGradeColumns[] = {"組別級距", "投保等級", kHealthInsuredAmountColumn,
                                                           "實際薪資月額"};
inline constexpr std::string_view kHealthShareColumns[] = {"投保金額等級", kHealthInsuredAmountColumn,
                                                           kHealthEmployerColumn};
inline constexpr std::string_view kWithholdingColumns[] = {kMonthlySalaryColumn, kZeroDependentsColumn};

inline constexpr std::array<PayrollSource, 7> kPayrollSources = {{
    {kLaborGradeKey, "勞保投保薪資分級表", "6258", "勞工保險投保薪資分級表", kJsonFormat,
     ReaderKind::labor_grade_records, 10, {}},
    {kLaborShareKey, "勞就保保險費分擔金額表", "6259", "勞工保險普通事故及就業保險合計之保險費分擔金額表", kJsonFormat,
     ReaderKind::labor_share_records, 10, {}},
    {kLaborDisasterRateKey, "職災保險行業別基礎費率表", "6262", "勞工職業災害保險適用行業別及費率表", kJsonFormat,
     ReaderKind::json_table, 50, kDisasterRateColumns},
    {kLaborPensionGradeKey, "勞工退休金月提繳分級表", "6274", "勞工退休金月提繳分級表", kJsonFormat,
     ReaderKind::json_table, 50, kPensionGradeColumns},
    {kHealthGradeKey, "健保投保金額分級表", "20251", "全民健康保險投保金額分級表", kCsvFormat, ReaderKind::csv_table, 20,
     kHealthGradeColumns},
    {kHealthShareKey, "有一定雇主受僱者健保費負擔金額表", "20246", "有一定雇主受僱者健保費負擔金額表", kCsvFormat,
     ReaderKind::csv_table, 50, kHealthShareColumns},
    {kWithholdingTableKey, "薪資所得扣繳稅額表", "25627", "薪資所得扣繳稅額表", kCsvFormat, ReaderKind::csv_table, 20,
     kWithholdingColumns},
}};

// The row of the key, compared exactly; none for any other text.
constexpr const PayrollSource* find_payroll_source(std::string_view key) {
  for (const PayrollSource& s : kPayrollSources)
    if (s.key == key) return &s;
  return nullptr;
}

}  // namespace payroll
