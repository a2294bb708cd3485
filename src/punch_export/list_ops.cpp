#include "punch_export/list_ops.h"

#include <chrono>

#include "punch_export/formatting.h"

namespace punch_export {
namespace {

namespace chr = std::chrono;

constexpr std::size_t kShortestMaskedCard = 4;

}  // namespace

base::json::Array list_export_devices(db::Db& db) {
  auto st = db.prepare("SELECT device_key,node,name,retired_at FROM configured_devices ORDER BY node,name,device_key");
  if (!st) return {};
  base::json::Array out;
  for (;;) {
    auto row = st->step();
    if (!row) return {};
    if (!*row) return out;
    if (st->is_null(0) || st->is_null(2)) return {};
    out.emplace_back(base::json::Object{{"key", st->text(0)},
                                        {"name", st->text(2)},
                                        {"node", st->opt_int64(1)},
                                        {"retired_at", st->opt_text(3)}});
  }
}

std::vector<std::string> card_texts_of_punches(std::span<const ExportPunch> punches, const ExportSettings& settings) {
  std::vector<std::string> out;
  for (const ExportPunch& p : punches) {
    if (!p.card || !export_punch_included(settings, p)) continue;
    std::string text = format_card_number(settings.card_format, *p.card);
    if (text.size() >= kShortestMaskedCard) out.push_back(std::move(text));
  }
  return out;
}

const ExportPunch* first_included_punch(std::span<const ExportPunch> punches, const ExportSettings& settings) {
  for (const ExportPunch& p : punches)
    if (export_punch_included(settings, p)) return &p;
  return nullptr;
}

std::vector<base::Date> dates_from_texts(std::span<const std::string> texts) {
  std::vector<base::Date> out;
  for (const std::string& t : texts)
    if (auto d = base::parse_ymd(t)) out.push_back(*d);
  return out;
}

std::vector<std::pair<base::Date, base::Date>> month_ranges(const std::set<MonthKey>& months) {
  std::vector<std::pair<base::Date, base::Date>> out;
  for (const MonthKey& m : months) {
    const base::Date first{chr::year(m.year), chr::month(m.month), chr::day(1)};
    if (!first.ok()) continue;
    const chr::year_month next = chr::year_month(first.year(), first.month()) + chr::months(1);
    const base::Date after{next.year(), next.month(), chr::day(1)};
    if (!after.ok()) continue;
    out.emplace_back(first, base::Date{chr::sys_days(after) - chr::days(1)});
  }
  return out;
}

}  // namespace punch_export
