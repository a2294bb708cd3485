// The people directory as a table of texts (headers by the usage scenario, status words per
// person) for the CSV download, and as a one-sheet workbook.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "people/people_list.h"

namespace people {

inline constexpr std::string_view kDirectoryUnreadableText = "無法讀取人員名單";

using TextTable = std::vector<std::vector<std::string>>;

// The directory asked for: the list filters and the chosen columns (keys separated by commas;
// blank: the seven default ones).
struct DirectoryRequest {
  PeopleListQuery list;
  std::string cols;
};

// The first row holds the headers of the chosen columns. `with_access` is the account's access
// permission; the sync states feed its reminder words.
base::Outcome<TextTable> list_people(db::Db& db, const DirectoryRequest& request, bool with_access,
                                     std::string_view scenario, const SyncStateLoader& load_states);

struct RosterExport {
  std::string name;
  std::string body;
  std::vector<std::string> notes;  // always empty
  std::string mime;
  std::size_t count = 0;
};

base::Outcome<RosterExport> export_people_roster(db::Db& db, const DirectoryRequest& request, bool with_access,
                                                 std::string_view scenario, const SyncStateLoader& load_states);

}  // namespace people
