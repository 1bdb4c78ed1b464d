#pragma once

// Runs part(0) to part(count - 1) on the worker pool, the calling thread taking its share,
// and returns when all have ended. For splitting one long computation on a worker; parts
// share nothing mutable. An exception ends only its own part; the first one, by part index,
// is rethrown after all parts have ended.
//
//   runParallelParts(slices.size(), [&](int i) { decoded[i] = decode(slices[i]); });

#include <functional>
#include <memory>

namespace quintrel {

// Parts worth running for work of the given size: one per pool thread, but at least
// minimumPerPart of the work each; 1 for small work.
int parallelPartCount(long long work, long long minimumPerPart);

// parallel false runs the parts in order on the calling thread, for work too small to share.
void runParallelParts(int count, const std::function<void(int)> &part, bool parallel = true);

// One part started on the worker pool while the caller goes on with other work. join() returns
// once it has ended and rethrows its failure; a part no pool thread has taken by then runs on the
// calling thread, so a full pool never keeps the caller waiting. Destroying a part that was not
// joined leaves it unrun when no thread has taken it, else waits for it to end: what it reads
// must outlive the part either way.
class ParallelPart {
public:
    explicit ParallelPart(std::function<void()> work);
    ~ParallelPart();
    ParallelPart(const ParallelPart &) = delete;
    ParallelPart &operator=(const ParallelPart &) = delete;

    void join();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quintrel
