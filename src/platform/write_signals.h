// Writes that fail report their error instead of ending the process: a peer that went away
// (SIGPIPE), and a file grown past the process's file-size limit (SIGXFSZ, as `ulimit -f` sets),
// which then fails as a full disk does, so that requests answer and collection pauses.
#pragma once

namespace platform {

// Process-wide; called before any worker starts, and again by the web server for its own tests.
void ignore_write_signals();

}  // namespace platform
