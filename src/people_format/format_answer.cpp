/*
 * Builds the answer that shows the people file layout in force beside the default one. A single
 * pass over the column table fills both the column list and the map of headers in effect, and both
 * layouts are written in the same shape.
 */
#include <string>

#include "base/json.h"
#include "people_format/format.h"

namespace people_format {
namespace {

// The headers come separately because the layout in force is sent with the resolved header of each
// data column, not just the stored custom ones.
base::json::Value format_value(const Format& format, base::json::Object headers) {
  base::json::Array order(format.order.begin(), format.order.end());
  return base::json::Object{{"order", std::move(order)},     {"headers", std::move(headers)},
                            {"separator", format.separator}, {"from", format.from},
                            {"to", format.to},               {"encoding", format.encoding}};
}

std::string_view label_for(const PeopleColumn& column, std::string_view scenario) {
  // This test must come first, or lodging would get the shared residential label of column E, 戶別.
  if (scenario == "lodging" && column.code == 'E') return kLodgingRoomLabel;
  return scenario == "community" || scenario == "lodging" ? column.label_residential : column.label;
}

}  // namespace

base::Document get_people_format(db::Db& db, std::string_view scenario) {
  const Format format = load_people_format(db);
  base::json::Array fields;
  base::json::Object effective;
  for (const auto& column : PEOPLE_COLUMNS) {
    const std::string code(1, column.code);
    fields.push_back(base::json::Object{{"code", code},
                                        {"label", label_for(column, scenario)},
                                        {"default_header", column.default_header},
                                        {"width", column.width}});
    // M holds no data, so it gets no header here, though it stays in the column list.
    if (column.code != 'M') effective[code] = people_column_header(format.headers, column.code);
  }
  return base::answer_with_ok(true, base::json::Object{{"format", format_value(format, std::move(effective))},
                                                       {"default", format_value(default_people_format(), {})},
                                                       {"fields", std::move(fields)},
                                                       {"slots", kOrderSlots}});
}

}  // namespace people_format
