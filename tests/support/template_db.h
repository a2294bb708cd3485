// New test databases as copies of one made by the schema sequence at the first need.
#pragma once

namespace testing_support {

// Installs the copying maker for `schema::open_db` once per process (TempDir does it).
void use_database_template();

}  // namespace testing_support
