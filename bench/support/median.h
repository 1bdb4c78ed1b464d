#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quintrel::bench {

// The middle one of a benchmark's timings or ratios (the upper middle of an even count); 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace quintrel::bench
