#include "db/stop_when.h"

#include <sqlite3.h>

namespace db {
namespace {

// Virtual-machine steps between two looks: a few a millisecond at most.
constexpr int kStepsPerLook = 20000;

}  // namespace

StopWhen::StopWhen(Db& db, std::function<bool()> stop) : db_(db.handle()), stop_(std::move(stop)) {
  if (db_ && stop_) sqlite3_progress_handler(db_, kStepsPerLook, &StopWhen::check, this);
}

StopWhen::~StopWhen() {
  if (db_ && stop_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int StopWhen::check(void* self) {
  auto* w = static_cast<StopWhen*>(self);
  if (!w->stopped_ && w->stop_()) w->stopped_ = true;
  return w->stopped_ ? 1 : 0;
}

}  // namespace db
