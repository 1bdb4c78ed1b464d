#include "quintrel_core/features/session/data/sample_number_text.h"

#include "quintrel_core/platform/number_text.h"

#include <charconv>
#include <cmath>

namespace quintrel {

namespace {

bool appendNonFinite(std::string &out, double value)
{
    if (std::isnan(value))
        out += "NaN";
    else if (std::isinf(value))
        out += value < 0 ? "-Infinity" : "Infinity";
    else
        return false;
    return true;
}

// Most readings: the value in thousandths, rounded, when the product lies clearly off a half,
// so that the exact value rounds the same way; printed from the integer, which costs far less
// than formatting the double.
bool appendRoundedThousandths(std::string &out, double value)
{
    const double thousandths = value * 1000.0;
    const double magnitude = std::fabs(thousandths);
    if (!(magnitude < 0x1p49))
        return false;
    const double rounded = std::round(thousandths);
    // The product is off the exact one by half an ulp at most; the margin is several.
    if (std::fabs(std::fabs(thousandths - rounded) - 0.5) <= magnitude * 0x1p-50)
        return false;
    auto whole = static_cast<long long>(rounded);
    if (whole < 0) {
        out += '-';
        whole = -whole;
    }
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, whole / 1000);
    out.append(buf, res.ptr);
    const auto fraction = static_cast<int>(whole % 1000);
    const char digits[4] = {'.', char('0' + fraction / 100), char('0' + fraction / 10 % 10), char('0' + fraction % 10)};
    out.append(digits, sizeof digits);
    return true;
}

} // namespace

void appendShortestCell(std::string &out, double value)
{
    if (appendNonFinite(out, value))
        return;
    const double magnitude = std::fabs(value);
    if (value != 0 && (magnitude >= 1e21 || magnitude < 1e-6)) {
        out += shortestDoubleText(value);
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, res.ptr);
    if (std::char_traits<char>::find(buf, static_cast<std::size_t>(res.ptr - buf), '.') == nullptr)
        out += ".0";
}

void appendFixed3Cell(std::string &out, double value)
{
    if (appendNonFinite(out, value))
        return;
    if (std::fabs(value) >= 1e21) {
        appendShortestCell(out, value);
        return;
    }
    if (appendRoundedThousandths(out, value))
        return;
    // to_chars rounds ties to even; an exact tie at the fourth decimal takes the slow path, and
    // so does every magnitude whose doubled thousandths no longer hold an odd integer.
    const double twoThousandths = value * 2000.0;
    if (std::fabs(twoThousandths) >= 0x1p53
        || (twoThousandths == std::floor(twoThousandths) && std::fma(value, 2000.0, -twoThousandths) == 0.0
            && std::fmod(std::fabs(twoThousandths), 2.0) == 1.0)) {
        out += fixedDoubleText(value, 3);
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
    if (res.ptr - buf == 6 && buf[0] == '-' && std::char_traits<char>::compare(buf, "-0.000", 6) == 0)
        out.append(buf + 1, res.ptr);
    else
        out.append(buf, res.ptr);
}

void appendIntegerCell(std::string &out, long long value)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

} // namespace quintrel
