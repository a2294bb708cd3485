// Memory the allocator keeps after work has freed it. A burst of large requests on many threads
// leaves each thread's pool of the allocator holding what it used, long after; this gives it back.
#pragma once

namespace platform {

// Gives the allocator's free memory back to the system. A call that comes while another runs is
// folded into one more round after it, so that what was freed meanwhile goes back too, and no
// two rounds run at once.
void give_back_free_memory();

}  // namespace platform
