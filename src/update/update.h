// The online self-update from signed packages, and the keys that may sign them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/connect.h"
#include "db/sqlite.h"

namespace update {

// Thread body: the online self-update (service mode only).
void update_worker(db::Connect connect);

// The update status as JSON text ("available", "latest", "current", "mode", "window", "notes",
// "last_error"), or the database error.
db::Result<std::string> update_status(db::Db& db);

// The Ed25519 public keys that may sign an update manifest, as raw bytes.
std::vector<std::string> trusted_update_keys();

// The development signing key, when this build knows one.
std::optional<std::string> development_update_key();

}  // namespace update
