#pragma once

namespace quintrel {

// Rows start to end of a list, end exclusive.
struct SampleRowRange {
    int start = 0;
    int end = 0;
    int count() const { return end - start; }
    bool operator==(const SampleRowRange &) const = default;
};

} // namespace quintrel
