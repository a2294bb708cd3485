// Keeping the register of card machines in step with the console's card-machine form: adding and
// changing a card machine (with a read-only model probe for serial ones and the re-keying of the
// tables keyed by its device key), its door settings, retiring and restoring it, and deleting a
// retired one after a verified safety backup. Nothing here writes to a card machine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "devices/endpoints.h"

namespace devices {

// A door's name and direction as typed (either empty when not given).
struct DoorFields {
  std::string door_name, direction;
};

// The console's card-machine form, each text as typed (empty when not given).
struct DeviceForm {
  TransportForm transport;
  std::string original, model, name, area;
  std::optional<bool> power_saver;  // none when not given
  std::optional<DoorFields> door;   // none when neither field is given
};

// POST /api/device/save: {"key","msg","ok","warn"} as JSON text, or the refusal text.
base::Outcome<base::Document> save_device(db::Db& db, const DeviceForm& form, std::optional<std::int64_t> actor);

// POST /api/device/door: the success sentence, or the refusal text.
base::Outcome<base::Sentence> save_door_settings(db::Db& db, std::string_view key, const DoorFields& door,
                                              std::optional<std::int64_t> actor);

// POST /api/device/retire with `action` "retire" or "restore": the success sentence, or the refusal.
base::Outcome<base::Sentence> retire_device(db::Db& db, std::string_view action, std::string_view key);

// Takes a safety backup with this label on the caller's connection: its id, or the refusal.
// The caller hands in the backup maker, as backups are a folder above this one.
using SafetyBackup = std::function<base::Outcome<std::int64_t>(db::Db& db, std::string_view label)>;

// POST /api/device/delete: the success sentence naming the safety backup, or the refusal (which
// names the backup too once it exists).
base::Outcome<base::Sentence> delete_device(db::Db& db, std::string_view key, std::optional<std::int64_t> actor,
                                         const SafetyBackup& backup);

// Every card machine's reading or complete position ledger becomes dirty.
db::Status mark_all_device_scans_dirty(db::Db& db);

}  // namespace devices
