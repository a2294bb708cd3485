// Installation of a stored, signed update: the resumable download and its proof against the
// manifest, the pre-flight run of the new program, the wait for card-machine work, the staged
// files and the hand-off to a copy of this program started with `update-apply`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/connect.h"
#include "db/sqlite.h"
#include "update/manifest.h"

namespace update {

inline constexpr std::string_view kTriggerAuto = "auto";
inline constexpr std::string_view kTriggerManual = "manual";

inline constexpr std::string_view kStagedFile = "staged.exe";
inline constexpr std::string_view kStagedManifestFile = "staged.manifest";
inline constexpr std::string_view kStagedSignatureFile = "staged.sig";
inline constexpr std::string_view kHelperFile = "helper.exe";
inline constexpr std::string_view kApplyVerb = "update-apply";

inline constexpr std::string_view kRunFailed = "failed";
inline constexpr std::string_view kRunSuccess = "success";
inline constexpr std::string_view kRunRolledBack = "rolled_back";
inline constexpr std::string_view kRunRollbackFailed = "rollback_failed";

inline constexpr std::string_view kMaintenanceHeldText = "系統已有更新或維護作業，請完成後再更新";
inline constexpr std::string_view kOnlyAsServiceText = "只有以系統服務執行時才能自動更新";
inline constexpr std::string_view kInstallRunningText = "更新已在進行中";

// The path with its extension (from the last "." of the file name) replaced by `extension`
// ("" removes it), or the extension added when it has none.
std::string with_extension(const std::string& path, std::string_view extension);

// Size and SHA-256 of the file against the manifest, read in 1 MiB pieces. Its refusals, and
// the download's, are unavailable: the file or the update server let us down.
base::Outcome<void> verify_download_digest(const std::string& path, const UpdateManifest& manifest);

// Leaves a verified file at `staged_path`: reuses one that already matches, else resumes or
// starts the part file beside it. `authorization` is the whole header value.
base::Outcome<void> download_update(const UpdateManifest& manifest, const std::string& staged_path,
                                    const std::optional<std::string>& authorization);

// The reason of the first kind of unfinished card-machine work, none, or the database failure.
base::Outcome<std::optional<std::string>> device_work_pending(db::Db& db);

// Closes a run row with the state and detail at the current time; a failure is ignored.
void update_run_finish(db::Db& db, std::int64_t run_id, std::string_view state, std::string_view detail);

// Starts the installation thread (trigger "manual" from the console, "auto" from the worker):
// refused outside the service and while another installation runs, neither refusal changing
// anything (unavailable outside the service, a conflict while another runs). With a wait, the
// start also waits that long for the installation's first verdict, so that an install refused
// at once (a version not eligible, a download cut or not matching its signature) answers that
// refusal: until it fails, or until it is about to hand over to the helper.
base::Outcome<void> start_update_install(db::Connect connect, std::string db_path, std::string_view trigger,
                                         std::chrono::milliseconds wait_for_verdict = {});

// Thread body of one installation claimed by `try_claim_install`; always ends with
// `finish_install`.
void install_update(const db::Connect& connect, const std::string& db_path, std::string_view trigger);

// Ends this installation: its own maintenance mark, then phase, progress and busy.
void finish_install();

// Where the local console listens ("127.0.0.1:7010"), none before it is bound. The program
// sets it at start; without it the hand-off waits for a later attempt.
void set_console_address_source(std::function<std::optional<std::string>()> source);

}  // namespace update
