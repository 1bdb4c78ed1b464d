/*
 * Turns doubles into decimal text, either the shortest form that reads back the same or a form
 * with a set number of decimals. Digits come from std::to_chars, so the locale has no influence on
 * them. The QString functions wrap the std::string ones, which hold the rules for both.
 */
#include "quintrel_core/platform/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quintrel {

namespace {

std::string nonFinite(double value)
{
    // NaN is tested first: it compares false with 0 and would otherwise come out as "Infinity".
    if (std::isnan(value))
        return "NaN";
    return value < 0 ? "-Infinity" : "Infinity";
}

} // namespace

std::string shortestDoubleText(double value)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    // Zero is below 1e-6 and would otherwise take the exponent branch. signbit is needed because
    // -0.0 == 0.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    const double mag = std::fabs(value);
    if (mag >= 1e21 || mag < 1e-6) {
        auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        std::string s(buf, res.ptr);
        // to_chars writes "1e+21" / "1.5e-07"; drop the exponent's leading zeros.
        const auto e = s.find('e');
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        char sign = exp[0];
        std::string digits = exp.substr(1);
        // For "1.5e-07" the digits "07" become "7", giving "1.5e-7"; the last digit stays.
        while (digits.size() > 1 && digits[0] == '0')
            digits.erase(0, 1);
        return mant + "e" + sign + digits;
    }
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

QString shortestDouble(double value)
{
    return QString::fromStdString(shortestDoubleText(value));
}

std::string fixedDoubleText(double value, int decimals)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    if (decimals < 0)
        decimals = 0;
    // The exact decimal expansion of a double has at most 1074 fractional digits.
    static thread_local char buf[1600];
    // Digits are rounded on the magnitude, so adding one to the last kept digit moves away from
    // zero for both signs.
    const bool negative = std::signbit(value);
    const double mag = std::fabs(value);
    int extra = 24;
    auto res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::fixed, decimals + extra);
    std::string s(buf, res.ptr);
    const auto dot = s.find('.');
    std::string tail = s.substr(dot + 1 + decimals);
    // Decide on the exact value only when the first 24 extra digits look like a tie.
    bool roundUp = tail[0] >= '5';
    if (tail[0] == '5' && tail.find_first_not_of('0', 1) == std::string::npos) {
        // A 5 followed by zeros may be a value just under the half that to_chars rounded up, so
        // the full expansion decides.
        res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::fixed, 1100);
        std::string exact(buf, res.ptr);
        const auto d2 = exact.find('.');
        std::string exactTail = exact.substr(d2 + 1 + decimals);
        roundUp = exactTail[0] >= '5';
    } else if (tail[0] == '4' && tail.find_first_not_of('9', 1) == std::string::npos) {
        res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::fixed, 1100);
        std::string exact(buf, res.ptr);
        const auto d2 = exact.find('.');
        roundUp = exact[d2 + 1 + decimals] >= '5';
    }
    std::string kept = s.substr(0, dot + 1 + decimals);
    if (decimals == 0)
        kept = s.substr(0, dot);
    if (roundUp) {
        // Carries leftwards past nines and the point: 9.96 to one decimal keeps "9.9", turns it
        // into "0.0" and then gets a leading 1, giving "10.0".
        int i = static_cast<int>(kept.size()) - 1;
        for (; i >= 0; --i) {
            if (kept[i] == '.')
                continue;
            if (kept[i] == '9') {
                kept[i] = '0';
            } else {
                ++kept[i];
                break;
            }
        }
        if (i < 0)
            kept.insert(kept.begin(), '1');
    }
    // Tested after rounding, so -0.001 to two decimals gives "0.00" while -0.006 gives "-0.01".
    const bool isZero = kept.find_first_not_of("0.") == std::string::npos;
    if (negative && !isZero)
        kept.insert(kept.begin(), '-');
    return kept;
}

QString fixedDouble(double value, int decimals)
{
    return QString::fromStdString(fixedDoubleText(value, decimals));
}

} // namespace quintrel
