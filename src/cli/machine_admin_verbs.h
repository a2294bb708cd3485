// Two verbs that prepare a site from a card machine: `ingest` stores the oldest waiting event of a
// card machine in a database exactly as event collection would, without advancing its queue, and
// `options-selftest` writes test door options, proves them and puts the original block back.
#pragma once

#include "cli/dispatcher.h"

namespace cli {

VerbResult ingest_verb(const Args& rest, Io& io);
VerbResult options_selftest_verb(const Args& rest, Io& io);

// How a verb that writes a machine and reads it back ends.
inline constexpr const char* kAllVerified = "全部讀回核對相符，並已還原\n";
inline constexpr const char* kSomeNotVerified = "有項目未核對相符";

}  // namespace cli
