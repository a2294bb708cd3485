// The kind a test expects of a refusal, in one table column: a general kind (and none of a
// folder's own), or a folder's own kind.
#pragma once

#include "base/refusal.h"

namespace testing_support {

struct ExpectedKind {
  ExpectedKind(base::RefusalKind general) : kind(general) {}
  ExpectedKind(base::OwnKind own) : kind(own.kind), own_reason(own.reason) {}
  base::RefusalKind kind;
  int own_reason = 0;
};

}  // namespace testing_support
