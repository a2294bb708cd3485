// The plain bytes of one whole gzip member, for tests that check what was compressed.
#pragma once

#include <string>

namespace testing_support {

// "<not gzip>" when `gz` is not exactly one whole member.
std::string gunzip(const std::string& gz);

}  // namespace testing_support
