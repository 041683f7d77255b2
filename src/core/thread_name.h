#pragma once
// Names the calling thread after its job, so that `top -H`, perf and the scheduler trace of
// bench/run tell Kavrel's threads apart.

namespace kavrel {

// Gives the calling thread `name` (at most 15 bytes are kept); best effort, never fails.
// Call it first thing in the thread.
void name_this_thread(const char* name);

}  // namespace kavrel
