// The time-zone editor's documents: a chain of linked zones shown as one zone with any number of
// periods a day (overnight ones included), the split of a document into its zones, the signature
// that ties a stored document to the zones it produced, the loading of the whole time-zone state
// with chains joined into documents, and the checks every zone set passes before it is written
// as a file or to a card machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "timezones/zones.h"

namespace timezones {

inline constexpr std::size_t kZoneNameMaxChars = 40;
inline constexpr std::uint8_t kMaxLevel = 63;
inline constexpr std::uint8_t kLinkLimit = 128;  // links are below this
inline constexpr std::uint16_t kLastMinute = 1439;
inline constexpr std::uint8_t kHLastZone = 11;   // H-series card machines hold zones 1 to 11

// A zone whose name, level, link or days cannot be written; the zone's number in the placeholder.
inline constexpr std::string_view kZoneInvalidTemplate = "時段 {} 的名稱、等級、連結或每日時間無效";

struct Period {
  std::uint16_t start = 0;  // 0-1439
  std::uint16_t end = 0;    // 0-1440; 1440 runs through the end of the day
  bool next = false;        // ends on the following day
  bool operator==(const Period&) const = default;
};

struct Document {
  std::uint8_t root = 0;  // the number people are given
  std::string name;
  bool holiday_pass = false;
  std::uint8_t level = 0;
  std::uint8_t end = 0;  // link of the chain's last zone: 0 FREE, above 63 the end
  std::vector<std::vector<Period>> days;  // Sunday first; the checks want 7
  bool operator==(const Document&) const = default;
};

struct Editor {
  Document doc;
  std::vector<std::uint8_t> slots;  // chain order, the root first
  std::string signature;
  bool operator==(const Editor&) const = default;
};

struct Snapshot {
  std::vector<Zone> zones;
  std::vector<Editor> editors;
};


// The zone numbers of the link chain from `start`, in chain order: the walk stops at a number
// outside 1 to 63 and refuses a loop or a link to a zone that is not in the list.
base::Outcome<std::vector<std::uint8_t>> walk_zone_chain(const std::vector<Zone>& zones,
                                                                      std::uint8_t start);

// What a zone set must pass to be written as a legacy file, taken from one, or saved by the editor.
base::Outcome<void> check_zone_list(const std::vector<Zone>& zones);

// The zones that hold the document on these numbers, in slot order.
base::Outcome<std::vector<Zone>> split_document(const Document& doc,
                                                             const std::vector<std::uint8_t>& slots);

// SHA-256 hex of the compact JSON array of the listed zones whose number is in `slots`.
std::string editor_signature(const std::vector<Zone>& zones, const std::vector<std::uint8_t>& slots);

// The zones that are not retired, and the documents: stored ones whose signature still holds,
// then the chains that no document describes and that can be shown as one.
base::Outcome<Snapshot> load_timezone_state(db::Db& db);

// For an H-series card machine: the refusal of a whole zone set holding numbers above 11.
std::optional<std::string> h_series_zone_limit(db::Db& db, bool h_series);

}  // namespace timezones
