// Calls from the router into subsystems that are not part of this build yet. Each hook has the
// shape its subsystem will give it; until then it does the least that keeps the console correct.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "auth/account_list.h"
#include "db/sqlite.h"
#include "base/json.h"

namespace router::hooks {

// The public host name that the remote-access connector publishes; empty when there is none.
std::string current_remote_host();

// The primary host name of the LAN server certificate; none while there is no certificate.
std::optional<std::string> lan_certificate_host(const std::string& db_path);

// The local name that the LAN name responder announces on a headless host; none otherwise.
std::optional<std::string> lan_announced_name();

// The machine's short hardware code (cloud services).
std::string hardware_code();

// Whether the cloud state beside the database can be loaded (cloud services).
bool cloud_state_loads(const std::string& db_path);

// Person position to the accounts that review that person (approval routing).
auth::ApproverMap approver_map(db::Db& db);

// The `terms` object of the member settings (members).
base::json::Value member_terms(db::Db& db);

}  // namespace router::hooks
