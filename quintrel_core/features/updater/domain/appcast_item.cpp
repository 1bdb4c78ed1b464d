/*
 * Orders version texts by their numbers first and by the text after them second, as in
 * "1.2.0-beta".
 */
#include "quintrel_core/features/updater/domain/appcast_item.h"

#include <QtCore/QVersionNumber>

namespace quintrel {

namespace {

struct ParsedAppVersion {
    QVersionNumber numbers;
    QString suffix;
};

std::optional<ParsedAppVersion> parseAppVersion(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype suffixIndex = 0;
    QVersionNumber numbers = QVersionNumber::fromString(trimmed, &suffixIndex);
    // Text that does not start with a number, such as "v1.2", has no version.
    if (numbers.isNull())
        return std::nullopt;
    return ParsedAppVersion {std::move(numbers), trimmed.mid(suffixIndex)};
}

} // namespace

std::optional<int> compareAppVersions(const QString &a, const QString &b)
{
    const auto left = parseAppVersion(a);
    const auto right = parseAppVersion(b);
    if (!left || !right)
        return std::nullopt;
    // Normalizing drops trailing zeros, so "1.2" equals "1.2.0".
    if (const int numbers = QVersionNumber::compare(left->numbers.normalized(), right->numbers.normalized());
        numbers != 0)
        return numbers < 0 ? -1 : 1;
    if (left->suffix == right->suffix)
        return 0;
    // With equal numbers a plain version outranks a suffixed one: "1.2" is above "1.2-beta".
    if (left->suffix.isEmpty())
        return 1;
    if (right->suffix.isEmpty())
        return -1;
    return left->suffix < right->suffix ? -1 : 1;
}

} // namespace quintrel
