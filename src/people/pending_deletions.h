// Delayed deletion of people: a deletion waits until its card machines no longer hold the person.
#pragma once

#include "db/connect.h"

namespace people {

// Starts the worker that carries out the delayed deletions once they are due.
void start_pending_deletion_worker(db::Connect connect);

}  // namespace people
