// The online self-update from signed packages, and the keys that may sign them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/answer.h"
#include "db/connect.h"
#include "db/sqlite.h"

namespace update {

// Thread body of the online self-update (update/update_worker.h): never returns.
void update_worker(db::Connect connect, std::string db_path);

// What is on offer: the running version, the settings' mode and window, the stored update's
// version and notes (empty without one that parses and verifies), whether it may be installed
// here, the version an administrator blocked, and the last check's or install's error (empty
// without one). May create the installation id.
struct UpdateOffer {
  std::string current, mode, window, latest, notes, last_error;
  bool available = false;
  std::optional<std::string> blocked;
};
base::Outcome<UpdateOffer> update_offer(db::Db& db);

// The status answer of the console as JSON text, members in a fixed order ("ok", "current",
// "source", "registered", "mode", "window", "latest", "notes", "available", "blocked",
// "last_check", "last_error", "retry_at", "busy", "phase", "progress", "can_install", "runs"),
// or the database error. May create the installation id.
base::Outcome<base::Document> update_status(db::Db& db);

// The Ed25519 public keys that may sign an update manifest, as raw bytes.
std::vector<std::string> trusted_update_keys();

// The development signing key, when this build knows one.
std::optional<std::string> development_update_key();

}  // namespace update
