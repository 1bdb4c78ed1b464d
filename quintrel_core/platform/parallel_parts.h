#pragma once

// Runs part(0) to part(count - 1) on the worker pool, the calling thread taking its share,
// and returns when all have ended. For splitting one long computation on a worker; parts
// share nothing mutable. An exception ends only its own part; the first one, by part index,
// is rethrown after all parts have ended.
//
//   runParallelParts(slices.size(), [&](int i) { decoded[i] = decode(slices[i]); });

#include <functional>

namespace quintrel {

// Parts worth running for work of the given size: one per pool thread, but at least
// minimumPerPart of the work each; 1 for small work.
int parallelPartCount(long long work, long long minimumPerPart);

// parallel false runs the parts in order on the calling thread, for work too small to share.
void runParallelParts(int count, const std::function<void(int)> &part, bool parallel = true);

} // namespace quintrel
