// The update worker's passes, apart from its thread so that tests can run one at a chosen
// time: the start-up reconciliation, the report of finished runs and the automatic install.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "db/connect.h"

namespace update {

inline constexpr auto kWorkerPassInterval = std::chrono::seconds(60);

// Once at the thread's start: runs left "applying" are decided by the running version, an
// expired probation mark goes, and the helper copy of an earlier hand-off is deleted.
void worker_start_up(const db::Connect& connect, const std::string& db_path);

// One pass: the report step, then the check and install step. Failures end the pass quietly.
void worker_pass(const db::Connect& connect, const std::string& db_path);

// The thread: start-up, then a pass after every pause of kWorkerPassInterval, while
// `keep_going` answers true (for ever in the program).
void run_update_worker(const db::Connect& connect, const std::string& db_path,
                       const std::function<void(std::chrono::seconds)>& pause,
                       const std::function<bool()>& keep_going);

}  // namespace update
