// The last steps of a takeover from the older software, one at a time from the switchover page:
// where each card machine stands, reading the models of the retired ones (one thread per
// endpoint), a model chosen by hand, connecting the card machines the import found no connection
// for, fetching what the older server collected since the import, and starting collection.
// Nothing here sends anything to a card machine except the read-only model probe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/connect.h"
#include "db/sqlite.h"

namespace legacy_migration {

// Stored when the switch from the older server finishes: its time, and the number of events
// held then, from which the page counts what has been collected since.
inline constexpr std::string_view kSwitchoverDoneAtKey = "switchover_done_at";
inline constexpr std::string_view kSwitchoverBaselineKey = "switchover_event_baseline";

inline constexpr std::string_view kLegacyServerRunningText =
    "這台電腦的 701Server（McuServer.exe）還在執行：請先在 701Server 按「停止」並關閉程式，再按「重新檢查」。";

// A step's done message, or its refusal: input it cannot take, a conflict, or the database's.

// None while the older server is known to be stopped; else the conflict (it runs) or the
// unavailable refusal (the check failed). Detection, catch-up and activation ask it first.
std::optional<base::Refusal> legacy_server_gate();

// The status document of the switchover page; the database's refusal when a read fails.
base::Outcome<base::Document> switchover_status(db::Db& db);

struct DetectResult {
  std::string key;
  bool ok = false;
  bool skipped = false;
  std::optional<std::string> model;  // "E" or "H" when read
  std::string msg;
};

struct Detection {
  std::vector<DetectResult> results;  // by address, then in the order of each address's list
  std::string msg;
};

// Probes the retired card machines that are not behind a branch, one thread per endpoint, each
// with a connection of its own from `connect`. The database's refusal when the list cannot be read.
base::Outcome<Detection> detect_retired_models(db::Db& db, const db::Connect& connect);

// The models of one endpoint's card machines, one after another, in the order of `keys`.
std::vector<DetectResult> detect_endpoint_models(const std::vector<std::string>& keys, const db::Connect& connect);

base::Document detection_json(const Detection& detection);

// The model of a retired card machine chosen by hand ("E" or "H", exactly).
base::Outcome<std::string> choose_model(db::Db& db, std::string_view key, std::string_view model, std::optional<std::int64_t> actor);

// Connects every card machine of one older connection area on `port` ("COM3", "192.168.1.20",
// "192.168.1.20:1621"): added retired, model unconfirmed, and joined to the door groups that
// waited for their nodes. All or nothing.
base::Outcome<std::string> bind_area(db::Db& db, std::string_view area, std::string_view port, std::optional<std::int64_t> actor);

// Stores what the older server collected from the day before the last day taken over: only the
// events and punches not stored yet. All or nothing.
base::Outcome<std::string> catch_up(db::Db& db, std::optional<std::int64_t> actor);

// Enables the listed card machines ("a,b", pieces trimmed, empty ones dropped), records the
// switch, and lifts the import's collection hold. Each enabling stands on its own.
base::Outcome<std::string> activate(db::Db& db, std::string_view keys, std::optional<std::int64_t> actor);

}  // namespace legacy_migration
