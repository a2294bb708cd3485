#include "cli/serve_verbs.h"

#include "cli/args.h"

namespace cli {

VerbResult service_verb(const Args& rest, Io&) { return host::run_as_service({rest[0], pick_bind_address(rest)}); }

VerbResult serve_verb(const Args& rest, Io& io) { return run_serve(rest, io, host::default_start_steps()); }

VerbResult run_serve(const Args& rest, Io& io, const host::StartSteps& steps) {
  // An unreadable card machine is refused before anything is opened.
  auto devices = parse_device_seeds(rest);
  if (!devices) return std::unexpected(devices.error());
  return host::serve({rest[0], pick_bind_address(rest), std::move(*devices)}, io.out, steps);
}

}  // namespace cli
