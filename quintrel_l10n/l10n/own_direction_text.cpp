#include "quintrel_l10n/l10n/own_direction_text.h"

namespace quintrel {

namespace {

// The embeddings, overrides and isolates of the bidirectional algorithm.
bool carriesDirectionMarks(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            return true;
    }
    return false;
}

} // namespace

QString inOwnDirection(const QString &text)
{
    if (text.isEmpty() || carriesDirectionMarks(text))
        return text;
    return QChar(0x2068) + text + QChar(0x2069);
}

std::optional<Qt::LayoutDirection> ownDirectionOf(const QString &text)
{
    if (text.isEmpty() || carriesDirectionMarks(text))
        return std::nullopt;
    // The first strong character decides, as it does inside a first-strong isolate.
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

QString inPageDirection(const QString &text, Qt::LayoutDirection page)
{
    constexpr char16_t rightToLeftMark = 0x200F;
    if (page != Qt::RightToLeft || text.isEmpty() || text.front().unicode() == rightToLeftMark)
        return text;
    return QChar(rightToLeftMark) + text;
}

} // namespace quintrel
