// The members every row of the reviewers' request lists carries, whatever its kind: the person,
// the request's stage and state, and the review's trail. Members go by name into a byte-ordered
// object, so each list adds its own beside these in any order.
#pragma once

#include "base/json.h"

namespace attendance {

template <class Listed>
void put_review_members(base::json::Object& o, const Listed& r) {
  o["created_at"] = r.created_at;
  o["id"] = static_cast<long long>(r.id);
  o["name"] = r.name;
  o["reason"] = r.reason;
  o["requester"] = r.requester;
  o["review_note"] = r.review_note;
  o["reviewed_at"] = r.reviewed_at;
  o["reviewer"] = r.reviewer;
  o["stage"] = static_cast<long long>(r.stage);
  o["status"] = r.status;
  o["user_no"] = static_cast<unsigned long long>(r.user_no);
}

}  // namespace attendance
