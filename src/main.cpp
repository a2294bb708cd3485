// Process entry of orvi-access.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "db/open.h"

int main(int argc, char** argv) {
  // Until the command line lands: open (and create or upgrade) the database and report its version.
  std::string path = argc > 2 ? argv[2] : "agent.sqlite";
  auto db = db::open_db(path);
  if (!db) {
    fmt::print(stderr, "{}\n", db.error().display());
    return 1;
  }
  auto v = db->query_int("PRAGMA user_version");
  fmt::print("{}: schema version {}\n", path, v ? v->value_or(0) : -1);
  return 0;
}
