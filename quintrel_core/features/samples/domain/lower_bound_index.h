#pragma once

namespace quintrel {

// First index in [lo, high) where the predicate is false, or high when it holds everywhere.
// The predicate must hold on a prefix of the range and fail after it.
template <typename Predicate>
int lowerBoundIndex(int high, Predicate &&isBefore, int lo = 0)
{
    int low = lo;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (isBefore(mid))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

} // namespace quintrel
