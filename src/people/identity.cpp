#include "people/identity.h"

#include <fmt/format.h>

namespace people {

std::string current_identity_predicate(std::string_view alias) {
  return fmt::format(
      "({0}.person_id=(SELECT id FROM person_identity WHERE user_no={0}.user_no AND retired_at IS NULL) OR "
      "({0}.person_id IS NULL AND NOT EXISTS(SELECT 1 FROM person_identity _pi WHERE _pi.user_no={0}.user_no AND "
      "_pi.retired_at IS NOT NULL)))",
      alias);
}

std::string current_person_id_expr() {
  return fmt::format("(SELECT id FROM person_identity WHERE user_no={0} AND retired_at IS NULL)", "NEW.user_no");
}

}  // namespace people
