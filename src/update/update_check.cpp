/*
 * Performs one update check and records how it ended. ask_and_store sends this build's platform
 * and version to the central service, then leaves the stored manifest alone, deletes it, or
 * replaces it with one that passed the parse and signature checks. One check_for_update overload
 * wraps that step and writes the error text; the other opens the database and hands over to it.
 */
#include "update/update_check.h"

#include "base/json.h"
#include "base/strings.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "db/settings.h"
#include "platform/build_target.h"
#include "update/manifest.h"
#include "update/update.h"
#include "update/update_settings.h"

namespace update {
namespace {

using base::RefusalKind;

// Everything after the database opened and before the outcome is recorded.
base::Outcome<UpdateFinding> ask_and_store(db::Db& db, const std::string& db_path) {
  // Comes before the check time is written, so an unregistered site does not look as if it had
  // asked.
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return base::refuse(RefusalKind::conflict, kNotRegisteredText);
  (void)write_update_setting(db, kLastCheckKey, std::to_string(db::unix_now()));

  auto answer = cloud::cloud_post(
      cloud::cloud_base_url(), kCheckPath, &*state,
      base::json::Object{{"platform", platform::build_platform_name()}, {"version", running_version()}});
  if (!answer) return std::unexpected(answer.error());
  if (!cloud::answer_ok(*answer))
    return base::refuse(RefusalKind::unavailable, cloud::json_msg_or(*answer, kCheckRefusedText));
  // Tested ahead of `available`, because a standby answer without that member would otherwise fall
  // into the delete below.
  const base::json::Value* standby = answer->find("standby");
  if (standby && standby->kind == base::json::Value::Kind::Bool && standby->boolean)
    return UpdateFinding{UpdateFinding::Kind::standby, {}};

  const base::json::Value* available = answer->find("available");
  // A missing or non-boolean member counts as false and so also clears the stored manifest.
  if (!available || available->kind != base::json::Value::Kind::Bool || !available->boolean) {
    auto gone = db.run("DELETE FROM app_settings WHERE key IN (?1,?2)", kManifestKey, kSignatureKey);
    if (!gone) return db::refused(gone.error());
    return UpdateFinding{};
  }
  const base::json::Value* manifest = answer->find("manifest");
  const base::json::Value* signature = answer->find("sig");
  if (!manifest || !manifest->is_string() || !signature || !signature->is_string())
    return base::refuse(RefusalKind::unavailable, kAnswerLacksManifestText);

  // Both checks finish before the first write, so a refused answer leaves the earlier stored
  // manifest in place.
  auto parsed = parse_update_manifest(manifest->text);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto v = verify_update_manifest(manifest->text, signature->text, trusted_update_keys()); !v)
    return std::unexpected(v.error());
  if (auto w = write_update_setting(db, kManifestKey, manifest->text); !w) return std::unexpected(w.error());
  if (auto w = write_update_setting(db, kSignatureKey, base::trim_ascii(signature->text)); !w)
    return std::unexpected(w.error());
  return UpdateFinding{UpdateFinding::Kind::newer, parsed->version};
}

}  // namespace

base::Outcome<UpdateFinding> check_for_update(const db::Connect& connect, const std::string& db_path) {
  auto db = connect();
  if (!db) return db::refused(db.error());
  return check_for_update(*db, db_path);
}

base::Outcome<UpdateFinding> check_for_update(db::Db& db, const std::string& db_path) {
  // Success writes an empty text below, which clears the error left by an earlier check.
  base::Outcome<UpdateFinding> outcome = ask_and_store(db, db_path);
  (void)write_update_setting(db, kLastErrorKey, outcome ? std::string_view{} : std::string_view(outcome.error().text));
  return outcome;
}

}  // namespace update
