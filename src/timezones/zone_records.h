// The JSON forms of zones, documents, editors and snapshots kept in named plans, editor rows and
// the workspace answers. Writers put the members in record order for stored texts and the
// workspace token, or sorted by name for answers built as generic values. Readers take an object
// with the members in any order (unknown ones ignored) or an array of the values in member order;
// every member is required (a period's `next` excepted), and a value of the wrong type or out of
// range for its width is refused with the reader's message.
#pragma once

#include <string>

#include "base/json.h"
#include "timezones/editor.h"

namespace timezones {

enum class MemberOrder { record, sorted };

inline constexpr std::string_view kNumberTooLarge = "number too large to fit in target type";

base::json::Value zone_json(const Zone& zone, MemberOrder order);
base::json::Value document_json(const Document& doc, MemberOrder order);
base::json::Value editor_json(const Editor& editor, MemberOrder order);
// {"zones":[…],"editors":[…]} in record order, or sorted.
base::json::Value snapshot_json(const Snapshot& snapshot, MemberOrder order);


// A zone record; its `days` must hold exactly the seven days a zone has.
base::Outcome<Zone> read_zone(const base::json::Value& v);
base::Outcome<Document> read_document(const base::json::Value& v);
base::Outcome<Editor> read_editor(const base::json::Value& v);
base::Outcome<Snapshot> read_snapshot(const base::json::Value& v);
// An array of zone numbers, as kept in the `slots` column.
base::Outcome<std::vector<std::uint8_t>> read_slots(const base::json::Value& v);
// A JSON integer within [0, max].
base::Outcome<std::uint64_t> read_unsigned(const base::json::Value& v, std::uint64_t max);

}  // namespace timezones
