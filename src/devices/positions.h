// User positions on the card machines: the checks made before a person is written, the scans
// that copy a machine's positions into the database (their status answer and their marking as out
// of date after writes), the clears a position still needs before it may be given to someone
// else, and two small operations kept with these tables (door command frames and the monthly
// staff count of the home overview).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "protocol/frame.h"

namespace devices {

// One card machine a person is about to be written to, with the PIN (0 for none) and access mode
// of the record that would be written there. Access mode 3 is card and PIN; 2 and above use the PIN.
struct WriteTargetDevice {
  std::string endpoint;
  std::uint8_t node = 0;
  std::uint16_t pin = 0;
  std::uint8_t access_mode = 0;
};

struct PersonWriteTarget {
  std::uint32_t user_no = 0;
  std::vector<WriteTargetDevice> devices;
};

// The refusal of a card-and-PIN person without a PIN; the sync preview names it on its own.
inline constexpr std::string_view kCardPinWithoutPinText =
    "管制模式是「讀卡加密碼」，但尚未設定開門密碼；請先補設密碼或改為「讀卡即可」，未傳送";

// Success, or the text of the first refusal (a machine being read, a card-and-PIN person without
// a PIN, a position beyond the last complete scan's capacity, a PIN another person holds). Reads
// only. The caller does not write the person when it refuses.
base::Outcome<void> check_person_device_limits(db::Db& db, const PersonWriteTarget& target);

// The other person holding `pin`, lowest position first: (position, name or "").
db::Result<std::optional<std::pair<std::uint32_t, std::string>>> find_pin_conflict(db::Db& db, std::uint16_t pin,
                                                                                    std::uint32_t user_no);

// After a write that may change a machine's positions: its reading and complete scans are dirty.
db::Status mark_device_scans_dirty(db::Db& db, std::string_view device_key);

// The answer of GET /api/ledger: the newest scan of each machine and the clears not yet verified.
db::Result<base::Document> slot_scan_status(db::Db& db);

// --- Pending clears ------------------------------------------------------------------------------
// A person left a position that a card machine may still hold: the machine must have it emptied.
// Recording again (a later clear of the same position and machine) sets the row back to pending.
db::Status record_pending_clear(db::Db& db, std::int64_t person_id, std::uint32_t user_no, std::string_view device_key);
// As above for a person being removed, but a row the person already has on the machine keeps its state.
db::Status add_pending_clear(db::Db& db, std::int64_t person_id, std::uint32_t user_no, std::string_view device_key);
// The same for every machine in service that may hold the position: door groups, scans, uploads, events.
db::Status add_pending_clears_from_history(db::Db& db, std::int64_t person_id, std::uint32_t user_no);
// Before a clear is written to the machine: an interrupted clear never leaves a row verified.
db::Status reopen_pending_clear(db::Db& db, std::uint32_t user_no, std::string_view device_key);
// The cleared position read back empty on the machine.
db::Status settle_pending_clear(db::Db& db, std::uint32_t user_no, std::string_view device_key);
// The clears not yet verified follow a change of the machine's device key.
db::Status rekey_pending_clears(db::Db& db, std::string_view old_key, std::string_view new_key);
// A machine deleted: its clears not yet verified go, the verified ones stay as history.
db::Status remove_open_pending_clears(db::Db& db, std::string_view device_key);

// --- Door command frames (command 0x21); the callers choose the bytes ---------------------------
protocol::Bytes encode_door_command(std::uint8_t node, std::uint8_t first, std::uint8_t second);
protocol::Bytes encode_door_command_one(std::uint8_t node, std::uint8_t data);

// --- Home overview ------------------------------------------------------------------------------
// Staff not marked as left, and staff whose start (hires) or end (leavers) date begins with
// `month` ("YYYY-MM"; a missing date reads as empty text), counted in one pass over the people.
struct StaffMonthCounts {
  std::int64_t active = 0, hires = 0, leaves = 0;
};
db::Result<StaffMonthCounts> count_staff_of_month(db::Db& db, std::string_view month);

}  // namespace devices
