// Named points in event collection where a test may stop the work as if the process had died
// there. Test builds compile the points in (ORVI_CRASH_POINTS); they do nothing until a test arms
// a hook, and other builds compile them away.
#pragma once

#include <functional>
#include <string_view>

namespace event {

// Called with the point's name; a test hook that wants the process "killed" there throws, so
// that the work stops at once and every open transaction rolls back as after a real crash.
using CrashHook = std::function<void(std::string_view point)>;

// An empty hook disarms every point.
void set_crash_hook_for_tests(CrashHook hook);

void crash_point(std::string_view point);

}  // namespace event

#ifdef ORVI_CRASH_POINTS
#define ORVI_CRASH_POINT(name) ::event::crash_point(name)
#else
#define ORVI_CRASH_POINT(name) ((void)0)
#endif
