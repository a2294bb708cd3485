// The highest schema version (`user_version`) this program reads. It sits below the schema so
// that code which only inspects a database file (backup verification) can refuse a newer one.
#pragma once

namespace db {

inline constexpr int kSchemaVersion = 7;

}  // namespace db
