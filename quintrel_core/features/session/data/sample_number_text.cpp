#include "quintrel_core/features/session/data/sample_number_text.h"

#include "quintrel_core/platform/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quintrel {

namespace {

char *copyText(char *out, const char *text, std::size_t length)
{
    std::memcpy(out, text, length);
    return out + length;
}

char *copyText(char *out, const std::string &text) { return copyText(out, text.data(), text.size()); }

char *writeNonFinite(char *out, double value)
{
    if (std::isnan(value))
        return copyText(out, "NaN", 3);
    if (std::isinf(value))
        return value < 0 ? copyText(out, "-Infinity", 9) : copyText(out, "Infinity", 8);
    return nullptr;
}

// Most readings: the value in thousandths, rounded, when the product lies clearly off a half,
// so that the exact value rounds the same way; printed from the integer, which costs far less
// than formatting the double. Null when the value needs the exact path.
char *writeRoundedThousandths(char *out, double value)
{
    const double thousandths = value * 1000.0;
    const double magnitude = std::fabs(thousandths);
    if (!(magnitude < 0x1p49))
        return nullptr;
    const double rounded = std::round(thousandths);
    // The product is off the exact one by half an ulp at most; the margin is several.
    if (std::fabs(std::fabs(thousandths - rounded) - 0.5) <= magnitude * 0x1p-50)
        return nullptr;
    char *const room = out + kMaxSampleCellChars;
    auto whole = static_cast<long long>(rounded);
    if (whole < 0) {
        *out++ = '-';
        whole = -whole;
    }
    out = std::to_chars(out, room, whole / 1000).ptr;
    const auto fraction = static_cast<int>(whole % 1000);
    *out++ = '.';
    *out++ = char('0' + fraction / 100);
    *out++ = char('0' + fraction / 10 % 10);
    *out++ = char('0' + fraction % 10);
    return out;
}

} // namespace

char *writeShortestCell(char *out, double value)
{
    if (char *end = writeNonFinite(out, value))
        return end;
    const double magnitude = std::fabs(value);
    if (value != 0 && (magnitude >= 1e21 || magnitude < 1e-6))
        return copyText(out, shortestDoubleText(value));
    char *end = std::to_chars(out, out + kMaxSampleCellChars, value, std::chars_format::fixed).ptr;
    if (std::memchr(out, '.', static_cast<std::size_t>(end - out)) == nullptr)
        end = copyText(end, ".0", 2);
    return end;
}

char *writeFixed3Cell(char *out, double value)
{
    if (char *end = writeNonFinite(out, value))
        return end;
    if (std::fabs(value) >= 1e21)
        return writeShortestCell(out, value);
    if (char *end = writeRoundedThousandths(out, value))
        return end;
    // What is left lies within a few ulps of a half, or is too large for the integer: rounded on
    // the exact decimal expansion.
    return copyText(out, fixedDoubleText(value, 3));
}

char *writeIntegerCell(char *out, long long value) { return std::to_chars(out, out + kMaxSampleCellChars, value).ptr; }

void appendShortestCell(std::string &out, double value)
{
    char cell[kMaxSampleCellChars];
    out.append(cell, writeShortestCell(cell, value));
}

void appendIntegerCell(std::string &out, long long value)
{
    char cell[kMaxSampleCellChars];
    out.append(cell, writeIntegerCell(cell, value));
}

} // namespace quintrel
