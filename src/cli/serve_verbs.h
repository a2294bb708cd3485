// The two long-running verbs: `service <db> [bind]` under the service manager and
// `serve <db> [bind] [address@node ...]` in the foreground.
#pragma once

#include "cli/dispatcher.h"
#include "host.h"

namespace cli {

VerbResult service_verb(const Args& rest, Io& io);
VerbResult serve_verb(const Args& rest, Io& io);
// `serve` with the given steps.
VerbResult run_serve(const Args& rest, Io& io, const host::StartSteps& steps);

}  // namespace cli
