#pragma once

#include <optional>
#include <string>

namespace quintrel {

// Cell writers of the sample files. Each writes into a buffer with room for kMaxSampleCellChars
// at `out` and returns the end of what it wrote, so that a line of many cells is made in one
// buffer and appended once. The longest cell is 26 characters ("-999999999999999868928.000").
inline constexpr int kMaxSampleCellChars = 32;
// Shortest round-trip text with ".0" on whole numbers and exponents outside [1e-6, 1e21).
char *writeShortestCell(char *out, double value);
// Three decimals, halves away from zero on the exact binary value; no "-0.000";
// magnitudes from 1e21 fall back to the shortest form.
char *writeFixed3Cell(char *out, double value);
char *writeIntegerCell(char *out, long long value);

// An empty cell when the value is missing.
inline char *writeShortestCell(char *out, const std::optional<double> &value)
{
    return value ? writeShortestCell(out, *value) : out;
}
inline char *writeFixed3Cell(char *out, const std::optional<double> &value)
{
    return value ? writeFixed3Cell(out, *value) : out;
}
inline char *writeIntegerCell(char *out, const std::optional<long long> &value)
{
    return value ? writeIntegerCell(out, *value) : out;
}

// The same cells appended to a reused line buffer.
void appendShortestCell(std::string &out, double value);
void appendIntegerCell(std::string &out, long long value);

} // namespace quintrel
