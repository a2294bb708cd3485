// Collection paused for the database. While a collection worker (or the start-up repair) cannot
// write the database (read-only, full, past a file-size limit, failing), it removes nothing from
// the card machines and waits; the events stay on the machines. The pause is held here, in
// memory, as the database cannot record it, for the health probe, the collection status and the
// card-machine page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace event {

// Who pauses for the start-up repair, which holds back every card machine.
inline constexpr std::string_view kStartRepairPauser = "";
// Who pauses for the re-parse of waiting receipts (no endpoint text holds a line feed).
inline constexpr std::string_view kReparsePauser = "\n";

struct DatabasePause {
  std::string since;   // UTC text: when the oldest present pause began
  std::string text;    // in words, for a person
  std::string detail;  // the database's own text of the oldest pause
};

// Starts the pause of `who` (an endpoint, kStartRepairPauser or kReparsePauser) for the failure `why`: true when
// `who` was not paused before (its one start line is due), false when it only keeps its pause.
bool pause_for_database(std::string_view who, std::string_view why);
// Ends the pause of `who`: true when it was paused (its one end line is due).
bool resume_after_database(std::string_view who);

// The pause now: none while nothing is paused.
std::optional<DatabasePause> database_pause();

// "事件收取暫停：{cause}…" for the failure text `why`.
std::string database_pause_text(std::string_view why);

// True for a failure text that says the database could not be written (read-only, full, a
// failed write to disk, or a file the program may not write), which pauses collection rather
// than failing a step.
bool is_database_write_failure(std::string_view text);

}  // namespace event
