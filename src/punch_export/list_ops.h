// Small selections over the export's inputs: the card machines the device filter offers, the card
// texts of a punch list, its first included punch, the dates of date texts and month ranges.
// They only select and keep their input's order.
#pragma once

#include <compare>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/parse.h"
#include "db/sqlite.h"
#include "punch_export/punch_query.h"
#include "punch_export/export_settings.h"

namespace punch_export {

// Every configured card machine as {key, name, node, retired_at} (node and retired_at may be
// null), by node, name and key; empty when the table cannot be read.
base::json::Array list_export_devices(db::Db& db);

// The card text, in the settings' card form, of every punch that passes the filters and carries
// a card, in list order; texts shorter than 4 characters are left out; repeats stay.
std::vector<std::string> card_texts_of_punches(std::span<const ExportPunch> punches, const ExportSettings& settings);

// The first punch that passes the filters, or null.
const ExportPunch* first_included_punch(std::span<const ExportPunch> punches, const ExportSettings& settings);

// The dates of the texts that read as "%Y-%m-%d", in list order.
std::vector<base::Date> dates_from_texts(std::span<const std::string> texts);

struct MonthKey {
  int year = 0;
  unsigned month = 0;
  auto operator<=>(const MonthKey&) const = default;
};

// The first and last day of each month, in key order; a key that names no month is skipped.
std::vector<std::pair<base::Date, base::Date>> month_ranges(const std::set<MonthKey>& months);

}  // namespace punch_export
