// The private half of the development signing key that builds without keys of their own trust.
// It exists only here, so that tests can sign what the centre would sign.
#pragma once

#include <string_view>

namespace testing_support {

inline constexpr std::string_view kDevelopmentSeedHex = "49e7d03aeaf86e53872cd44c1012880f6453dd9807df3e53cc4513ee64958e0d";

}  // namespace testing_support
