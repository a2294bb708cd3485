// What the running program keeps in memory beside the database, against the file as it stands:
// for the fault sweeps, which check it once the files are back, before and after a restart.
// Each reads on a connection of its own as the test's own look (neither counted nor faulted) and
// answers empty when the kept state agrees, else what disagrees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The day boards of `dates`, and the month grids (with each person's totals) of `months`, as
// served from the kept day rows and totals and as evaluated afresh.
std::string kept_day_rows_disagree(const std::string& path, const std::vector<std::string>& dates,
                                   const std::vector<std::string>& months = {});

// The kept staleness of every stored payroll version against the staleness worked out afresh.
std::string kept_staleness_disagrees(const std::string& path);

// The sync page's tally of every person and card machine as kept for the file against the same
// counted afresh.
std::string kept_sync_tally_disagrees(const std::string& path);

// The collection hold the running program checks before every card-machine step against the
// stored one.
std::string collection_hold_disagrees(const std::string& path);

}  // namespace testing_support
