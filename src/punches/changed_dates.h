// The dates whose punches changed since the automatic export last looked, shared by every
// thread of the process: whoever stores or changes a punch adds its date, a settings save counts
// up the generation, and the one worker waits on both.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "base/parse.h"

namespace punches {

inline constexpr std::size_t kMaxChangedDates = 128;

struct ChangedPunchDates {
  std::mutex mu;
  std::condition_variable cv;
  std::set<base::Date> dates;   // at most kMaxChangedDates, the newest kept
  std::uint64_t generation = 0;  // one more after every successful settings save
};

// The one record of the process.
ChangedPunchDates& changed_punch_dates();

// Adds a date ("YYYY-MM-DD", a time may follow) to the changed punch dates; anything else is
// ignored.
void queue_punch_export_date(std::string date);

// After a settings save has committed: the worker forgets its back-off and looks again at once.
void wake_after_settings_save();

}  // namespace punches
