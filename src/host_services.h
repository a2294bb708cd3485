// Operations of other subsystems that the service host starts or calls, declared where the
// host can reach them. Each is defined in host_services_pending.cpp until its subsystem lands
// and takes the definition over (the comment there names the subsystem).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "server/server.h"

namespace devices {

// Refusal of a start-up card machine whose node is not 1 to 254.
inline constexpr const char* kStartNodeRefusal = "啟動參數站號須為 1~254";

// Makes sure the device meta row exists and stores the start-up card machines (insert or ignore).
db::Status seed_configured_devices(db::Db& db, const std::vector<server::StartDevice>& devices);

}  // namespace devices

namespace event {
// Thread body: restart recovery of event collection, then its supervisors and event workers.
void recover_queue_at_start(std::string db_path);
}  // namespace event

namespace jobs {
// Thread body: restart recovery of apply items, then one apply worker per endpoint with work.
void apply_queue_supervisor(std::string db_path);
}  // namespace jobs

namespace fingerprints {
// Thread body: puts interrupted fingerprint items into review, then serves fingerprint jobs.
void fingerprint_job_supervisor(std::string db_path);
}  // namespace fingerprints

namespace scheduler {
// Thread body: the 30-second scheduler.
void schedule_loop(std::string db_path);
}  // namespace scheduler

namespace punch_export {
// Thread body: writes punch files for the changed punch dates.
void auto_punch_export_worker(std::string db_path);
// Adds a date ("YYYY-MM-DD") to the changed punch dates that the worker above reads.
void queue_punch_export_date(std::string date);
}  // namespace punch_export

namespace housekeeping {
// Thread body: the 60-second housekeeping loop.
void housekeeping_loop(std::string db_path);
}  // namespace housekeeping

namespace update {
// Thread body: the online self-update (service mode only).
void update_worker(std::string db_path);
// The Ed25519 public keys that may sign an update manifest, as raw bytes.
std::vector<std::string> trusted_update_keys();
// The development signing key, when this build knows one.
std::optional<std::string> development_update_key();
}  // namespace update

namespace companions {
// Thread body: writes the tray program and the uninstall script into the install folder.
void refresh_companions();
}  // namespace companions
