/*
 * Serves the built-in templates as one JSON document, stores which one is selected, and sorts an
 * evaluated day into one of four day classes. Selection and parameters live in the app settings:
 * the document reads one key for the selection and one per template for its parameters, while
 * selecting writes the first key and an audit entry. The day classes use no settings, only the
 * members of the day passed in.
 */
#include "payroll/industry_templates.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "db/settings.h"
#include "payroll/template_parameters.h"

namespace payroll {
namespace {

namespace json = base::json;

// Filled with the template's code.
constexpr std::string_view kStoredInvalidTemplate = "範本 {} 已保存的參數格式無效";
constexpr std::string_view kSelectAction = "payroll_template_select";
constexpr std::string_view kReviewStatus = "pending";
constexpr std::string_view kUseLabel = "參考範本";
constexpr std::string_view kSourceStatus = "reference_only";
constexpr int kTemplateVersion = 1;

json::Array texts(std::span<const std::string_view> list) {
  json::Array out;
  for (auto t : list) out.emplace_back(t);
  return out;
}

json::Value source_json(const LegalSource& s) {
  return json::Object{{"applicable_from", s.applicable_from ? json::Value(*s.applicable_from) : json::Value()},
                      {"status", kSourceStatus},
                      {"title", s.title},
                      {"url", s.url}};
}

// The class of a day_kind text, or of a workbench day_type: exact words only.
std::string_view by_code(std::string_view t) {
  if (t == "regular_off") return "regular_off";
  if (t == "holiday") return "holiday";
  if (t == "rest" || t == "rest_day") return "rest";
  return "weekday";
}

// The class of a legacy day_type, which may carry the Chinese words.
std::string_view by_legacy_text(std::string_view t) {
  // The order and the kind of test matter: "例假日" is caught here as regular_off, "國定假日" by the next
  // line, and a bare "假日" counts as a holiday only when it is the whole text.
  if (t.find("例假") != std::string_view::npos || t == "regular_off") return "regular_off";
  if (t.find("國定假日") != std::string_view::npos || t == "假日" || t == "holiday") return "holiday";
  if (t.find("休息日") != std::string_view::npos || t == "rest_day" || t == "rest") return "rest";
  return "weekday";
}

// The pointer leads into the given day and is valid only as long as that value; a missing member
// and one that is not a string both give nullptr.
const std::string* text_member(const json::Value& day, std::string_view name) {
  const json::Value* v = day.find(name);
  return v && v->is_string() ? &v->text : nullptr;
}

}  // namespace

base::Outcome<base::Document> industry_templates_json(db::Db& db) {
  auto selected = db::read_app_setting(db, kTemplateSelectionKey);
  if (!selected) return db::refused(selected.error());
  json::Array templates;
  for (const IndustryTemplate& t : INDUSTRY_TEMPLATES) {
    json::Value parameters = default_template_parameters(t.id);
    auto stored = db::read_app_setting(db, std::string(kTemplateParametersKeyPrefix) + std::string(t.id));
    if (!stored) return db::refused(stored.error());
    // The outer result tells whether the read worked, the inner optional whether anything is
    // stored. A stored object replaces the defaults whole; the two are not merged.
    if (*stored) {
      auto parsed = json::parse(**stored);
      if (!parsed) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kStoredInvalidTemplate, t.id));
      // Checked again on reading, so that parameters stored under earlier rules are refused
      // instead of shown.
      if (auto ok = validate_template_parameters(t.id, *parsed); !ok)
        return base::refuse(base::RefusalKind::stored_invalid, ok.error().text);
      parameters = std::move(*parsed);
    }
    json::Array sources;
    for (const auto& s : t.legal_sources) sources.push_back(source_json(s));
    templates.push_back(json::Object{{"id", t.id},
                                     {"legal_sources", std::move(sources)},
                                     {"name", t.name},
                                     {"parameters", std::move(parameters)},
                                     {"review_status", kReviewStatus},
                                     {"reviewed_at", nullptr},
                                     {"summary", t.summary},
                                     {"use_label", kUseLabel},
                                     {"version", kTemplateVersion},
                                     {"wage_types", texts(t.wage_types)},
                                     {"work_patterns", texts(t.work_patterns)}});
  }
  return base::answer_with_ok(true, json::Object{{"selected", selected->value_or(std::string(kNoTemplate))},
                                                 {"templates", std::move(templates)}});
}

base::Outcome<void> select_industry_template(db::Db& db, std::string_view code, std::int64_t actor) {
  // "none" is no entry in the template list, so it is accepted here before the codes are compared.
  bool known = code == kNoTemplate;
  for (const auto& t : INDUSTRY_TEMPLATES) known = known || t.id == code;
  if (!known) return base::refuse(base::RefusalKind::invalid_input, kBadTemplateCodeText);
  if (auto s = db::upsert_app_setting(db, kTemplateSelectionKey, code); !s) return base::refuse(base::RefusalKind::storage, s.error());
  // The setting is already written at this point, so a refusal here relies on the caller rolling
  // the transaction back.
  if (auto a = auth::write_audit(db, actor, kSelectAction, code, auth::AuditWord::saved); !a)
    return db::refused(a.error());
  return {};
}

// The returned views point to literals, so they outlive the day.
std::string_view day_kind_of(const json::Value& day) {
  // A day_kind that is present and not empty settles the class alone: an unknown word gives
  // "weekday" without a look at day_type.
  if (const std::string* kind = text_member(day, "day_kind"); kind && !kind->empty()) return by_code(*kind);
  const std::string* type = text_member(day, "day_type");
  const std::string* engine = text_member(day, "engine");
  // For this engine the Chinese words are not searched: a day_type of "國定假日" gives "weekday" here,
  // but "holiday" on the legacy path below.
  if (engine && *engine == "workbench_v1" && type) return by_code(*type);
  return by_legacy_text(type ? std::string_view(*type) : std::string_view());
}

}  // namespace payroll
