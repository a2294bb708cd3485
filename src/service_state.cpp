#include "service_state.h"

namespace service_state {
namespace {
std::atomic<bool> service_mode{false};
std::atomic<bool> hold{false};
}  // namespace

void mark_running_as_service() { service_mode.store(true); }
bool running_as_service() { return service_mode.load(); }
std::atomic<bool>& collection_hold_flag() { return hold; }

}  // namespace service_state
