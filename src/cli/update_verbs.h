// The hidden verbs of the online update: `update-block`, `installer-probation` and
// `update-apply`, the helper that swaps the program file while the service is stopped, probes
// the new one and puts program and database back when it is not healthy.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "cli/dispatcher.h"
#include "update/manifest.h"

namespace cli {

using Pause = std::function<void(std::chrono::milliseconds)>;

VerbResult update_block_verb(const Args& rest, Io& io);
VerbResult installer_probation_verb(const Args& rest, Io& io);
VerbResult update_apply_verb(const Args& rest, Io& io);

// `update-apply` with its pauses (service waits, rename retries, probes) going through `pause`.
VerbResult run_update_apply(const Args& rest, const Pause& pause);

// Copies `source` beside `target` with the extension "new" and renames it over the target, up
// to 20 times 500 ms apart. With a manifest the copy's size and digest are proven before each
// rename, so that nothing changed after the check is put in place.
std::expected<void, std::string> install_program_file(const std::string& source, const std::string& target,
                                                      const update::UpdateManifest* proof, const Pause& pause);

// GET /api/health of the console at "ip:port": a 200 answer naming the expected version.
bool probe_console_health(std::string_view address, std::string_view expected_version);

}  // namespace cli
