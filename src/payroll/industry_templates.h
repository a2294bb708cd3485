// The three built-in industry templates: reference descriptions of how office work,
// manufacturing shifts and hourly retail work are paid, with their legal sources and the slots
// the organisation fills with its own values. A template changes no pay figure; the selected
// one is recorded in every trial run with a hash of its parameters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

inline constexpr std::string_view kTemplateSelectionKey = "industry_template_selection_v1";
inline constexpr std::string_view kNoTemplate = "none";

struct LegalSource {
  std::string_view title;
  std::string_view url;
  std::optional<std::string_view> applicable_from;
};

struct IndustryTemplate {
  std::string_view id;
  std::string_view name;
  std::string_view summary;
  std::span<const std::string_view> work_patterns;
  std::span<const std::string_view> wage_types;
  std::span<const LegalSource> legal_sources;
};

inline constexpr std::string_view kMinimumWage2026Title = "2026 年最低工資（自 2026-01-01 適用）";
inline constexpr std::string_view kMinimumWage2027Title = "2027 年最低工資（自 2027-01-01 適用）";
inline constexpr LegalSource kMinimumWage2026 = {kMinimumWage2026Title, "https://www.mol.gov.tw/1607/1632/1633/87257/",
                                                 "2026-01-01"};
inline constexpr LegalSource kMinimumWage2027 = {
    kMinimumWage2027Title, "https://www.mol.gov.tw/1607/28162/28166/28180/70460/76761/76833/post", "2027-01-01"};
inline constexpr LegalSource kOvertimePayArticle = {
    "勞動基準法第 24 條：延長工時工資", "https://law.mol.gov.tw/FLAW/FLAWDOC01.aspx?flno=24&id=FL014930", std::nullopt};

inline constexpr LegalSource kOfficeSources[] = {kMinimumWage2026, kMinimumWage2027, kOvertimePayArticle};
inline constexpr LegalSource kManufacturingSources[] = {
    kMinimumWage2026,
    kMinimumWage2027,
    {"勞動基準法第 30 條：正常工作時間", "https://law.mol.gov.tw/FLAW/FLAWDOC01.aspx?flno=30&id=FL014930", std::nullopt},
    {"勞動基準法第 34 條：輪班與換班休息", "https://law.mol.gov.tw/FLAW/FLAWDOC01.aspx?flno=34&id=FL014930",
     std::nullopt},
    kOvertimePayArticle,
};
inline constexpr LegalSource kRetailSources[] = {
    kMinimumWage2026,
    kMinimumWage2027,
    {"僱用部分時間工作勞工應行注意事項第 6 點", "https://law.mol.gov.tw/FLAW/FLAWDOC01.aspx?flno=6&id=FL072875",
     std::nullopt},
    {"時薪制勞工的權益與延時工資說明", "https://www.mol.gov.tw/1607/28162/28166/28180/99861/28188/29022/post",
     "2026-01-01"},
    kOvertimePayArticle,
};

inline constexpr std::string_view kOfficePatterns[] = {"固定班"};
inline constexpr std::string_view kOfficeWages[] = {"monthly"};
inline constexpr std::string_view kManufacturingPatterns[] = {"three_shift", "overnight", "rotation"};
inline constexpr std::string_view kManufacturingWages[] = {"monthly", "daily"};
inline constexpr std::string_view kRetailPatterns[] = {"scheduled", "split_shift"};
inline constexpr std::string_view kRetailWages[] = {"hourly", "part_time"};

inline constexpr std::array<IndustryTemplate, 3> INDUSTRY_TEMPLATES = {{
    {"general_office", "一般辦公室", "固定班與月薪；遲到寬限、假別額度及公司薪資資料須自行核定。", kOfficePatterns,
     kOfficeWages, kOfficeSources},
    {"manufacturing_shift", "製造輪班", "三班與跨夜排班；輪班週期、夜班津貼及公司薪資資料須自行核定。",
     kManufacturingPatterns, kManufacturingWages, kManufacturingSources},
    {"retail_hourly", "餐飲零售時薪", "排班表與兩頭班；時薪、部分工時及公司薪資資料須自行核定。", kRetailPatterns,
     kRetailWages, kRetailSources},
}};

// GET /api/payroll/templates: {"ok":true,"selected":…,"templates":[…]} with each template's
// stored parameters, or its defaults when none are stored. A stored object that is not JSON or
// no longer passes the template's checks fails the whole document.
base::Outcome<base::Document> industry_templates_json(db::Db& db);

// POST /api/payroll/templates/select, inside the caller's transaction: "none" or one of the
// three codes, exactly.
base::Outcome<void> select_industry_template(db::Db& db, std::string_view code, std::int64_t actor);

// The class of an evaluated day of the attendance close for the overtime and holiday rules:
// "weekday", "rest", "holiday" or "regular_off".
std::string_view day_kind_of(const base::json::Value& day);

}  // namespace payroll
