#include "punches/changed_dates.h"

#include <string>

#include "base/strings.h"

namespace punches {
namespace {

constexpr std::size_t kDateBytes = 10;  // "YYYY-MM-DD"

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

ChangedPunchDates& changed_punch_dates() {
  static ChangedPunchDates record;
  return record;
}

void queue_punch_export_date(std::string date) {
  const std::string_view text = base::trim_space(date);
  // A date may be followed by its time; ten bytes that would split a character are no date.
  if (text.size() < kDateBytes || (text.size() > kDateBytes && continuation_byte(text[kDateBytes]))) return;
  const auto day = base::parse_ymd(text.substr(0, kDateBytes));
  if (!day) return;
  ChangedPunchDates& c = changed_punch_dates();
  {
    std::lock_guard lock(c.mu);
    c.dates.insert(*day);
    while (c.dates.size() > kMaxChangedDates) c.dates.erase(c.dates.begin());
  }
  c.cv.notify_all();
}

void wake_after_settings_save() {
  ChangedPunchDates& c = changed_punch_dates();
  {
    std::lock_guard lock(c.mu);
    ++c.generation;
  }
  c.cv.notify_all();
}

}  // namespace punches
