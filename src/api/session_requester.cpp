/*
 * Turns a session into a filing limit, testing the attendance permission first so that staff with
 * a linked person are not narrowed to that person.
 */
#include "api/session_requester.h"

#include <algorithm>

namespace api {

RequesterLimit session_requester(const auth::AccountSession& session) {
  const auto& p = session.permissions;
  if (std::find(p.begin(), p.end(), "attendance") != p.end()) return {RequesterLimit::Kind::anyone, 0};
  if (session.user_no) return {RequesterLimit::Kind::own_person, *session.user_no};
  return {RequesterLimit::Kind::nobody, 0};
}

}  // namespace api
