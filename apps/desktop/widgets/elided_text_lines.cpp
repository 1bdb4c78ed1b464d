#include "apps/desktop/widgets/elided_text_lines.h"

#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QTextLayout>

#include <algorithm>

namespace quintrel {

namespace {

// An ellipsis inside an isolated value (a file name in an Arabic sentence) takes the value's
// direction and stands inside the line, beside the word before the value, instead of at its end:
// the isolates still open are closed before it. The marks the elision keeps after it go.
QString closedBeforeTheEllipsis(const QString &elided)
{
    const qsizetype ellipsis = elided.lastIndexOf(QChar(0x2026));
    if (ellipsis < 0)
        return elided;
    for (qsizetype i = ellipsis + 1; i < elided.size(); ++i)
        if (const char16_t u = elided.at(i).unicode(); u < 0x2066 || u > 0x2069)
            return elided;
    int open = 0;
    for (qsizetype i = 0; i < ellipsis; ++i) {
        const char16_t u = elided.at(i).unicode();
        if (u >= 0x2066 && u <= 0x2068)
            ++open;
        else if (u == 0x2069 && open > 0)
            --open;
    }
    return elided.left(ellipsis) + QString(open, QChar(0x2069)) + QChar(0x2026);
}

} // namespace

QString elidedTextLines(const QString &text, const QFont &font, double width, int maxLines, Qt::LayoutDirection direction)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int lastStart = 0;
    bool more = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        if (lines.size() == maxLines) {
            more = true;
            break;
        }
        lastStart = line.textStart();
        // A line keeps the blank it broke at; it takes no room on screen.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.isEmpty() || (!more && (lines.size() == 1 || direction == Qt::LeftToRight)))
        return text;
    // Right to left, broken where the layout broke them, without the blanks they broke at: a
    // right-to-left label aligns a wrapped line by its width with the blank, and pushes the
    // line's first letter out of its column.
    if (!more)
        return lines.join(QLatin1Char('\n'));
    // The last line shown ends at its own line break: what follows a break ("Background" under
    // a file line that wrapped) is given up with an ellipsis, not drawn as one line more.
    QString rest = text.mid(lastStart);
    const auto hardBreak = std::find_if(rest.cbegin(), rest.cend(),
        [](QChar c) { return c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator; });
    if (hardBreak != rest.cend())
        rest = rest.left(hardBreak - rest.cbegin()).trimmed() + QChar(0x2026);
    lines.back() = closedBeforeTheEllipsis(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
    return lines.join(QLatin1Char('\n'));
}

} // namespace quintrel
