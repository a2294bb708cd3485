// The organisation and HR reads of the console, as JSON texts with their members in a fixed
// order: the organisation lists with one page of people, a person's HR profile, and the
// employment history of a position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "db/sqlite.h"

namespace people {

inline constexpr std::uint64_t kOrgPeoplePageSize = 100;
inline constexpr int kEmploymentHistoryLimit = 50;

// {"ok":true,"departments":[…],"positions":[…],"members":[…],"people":[…],"people_total":N,
// "people_page":P,"people_pages":PP,"history":[…]}: page 0 reads as 1 and a page past the end as
// the last one; `q` (trimmed here) filters the people by position, employee number or name.
db::Result<base::Document> hr_lists_api(db::Db& db, std::string_view q, std::uint64_t page);

// {"ok":true,"profile":{…},"assignment":{…}|null,"departments":[…],"positions":[…]}.
db::Result<base::Document> person_hr_profile(db::Db& db, std::uint32_t user_no);

// {"ok":true,"history":[…]}: the newest changes of employment status and dates of the position.
db::Result<base::Document> employment_history_json(db::Db& db, std::uint32_t user_no);

}  // namespace people
