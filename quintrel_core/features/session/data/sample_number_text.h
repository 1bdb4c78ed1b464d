#pragma once

#include <optional>
#include <string>

namespace quintrel {

// Cell writers of the sample files, appending to a reused line buffer.
// Shortest round-trip text with ".0" on whole numbers and exponents outside [1e-6, 1e21).
void appendShortestCell(std::string &out, double value);
// Three decimals, halves away from zero on the exact binary value; no "-0.000";
// magnitudes from 1e21 fall back to the shortest form.
void appendFixed3Cell(std::string &out, double value);
void appendIntegerCell(std::string &out, long long value);

inline void appendShortestCell(std::string &out, const std::optional<double> &value)
{
    if (value)
        appendShortestCell(out, *value);
}
inline void appendFixed3Cell(std::string &out, const std::optional<double> &value)
{
    if (value)
        appendFixed3Cell(out, *value);
}
inline void appendIntegerCell(std::string &out, const std::optional<long long> &value)
{
    if (value)
        appendIntegerCell(out, *value);
}

} // namespace quintrel
