// Whose attendance requests a signed-in account may file: attendance staff for anyone, any other
// account only for the person linked to it, and an account with neither for nobody.
#pragma once

#include <cstdint>

#include "auth/principal.h"

namespace api {

struct RequesterLimit {
  enum class Kind { anyone, own_person, nobody } kind = Kind::nobody;
  std::uint32_t user_no = 0;  // the only position allowed for own_person

  // Whether a request for the position may be filed.
  bool allows(std::uint32_t position) const {
    return kind == Kind::anyone || (kind == Kind::own_person && user_no == position);
  }
};

RequesterLimit session_requester(const auth::AccountSession& session);

}  // namespace api
