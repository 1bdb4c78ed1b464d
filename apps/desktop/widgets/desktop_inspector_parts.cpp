#include "apps/desktop/widgets/desktop_inspector_parts.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_space_claim.h"
#include "apps/desktop/widgets/elided_text_lines.h"

#include "quintrel_l10n/l10n/own_direction_text.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {
namespace {

QFont inspectorCapsFont()
{
    QFont f = QApplication::font();
    f.setPointSizeF(11 * 0.75);
    f.setWeight(QFont::DemiBold);
    // Spaced letters would break the joins of Arabic words.
    if (QGuiApplication::layoutDirection() != Qt::RightToLeft)
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    return f;
}

void inspectorMuted(QWidget *w)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
    w->setPalette(pal);
}

// A header row that calls its action on a click.
class InspectorClickRow final : public QWidget {
public:
    InspectorClickRow(std::function<void()> onClick, QWidget *parent) : QWidget(parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
        // A section opens and closes from the keyboard too; a click leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
        claimDesktopSpaceKey(this);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            event->accept();
            if (!event->isAutoRepeat() && m_onClick)
                m_onClick();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (rect().contains(event->position().toPoint()) && m_onClick)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// The title's subtitle: at most two lines of its width, the second ending in an ellipsis when
// more would follow; its own line breaks (a file line, then a role) count as lines.
// Plain text that wraps onto at most maxLines lines, the last ending in an ellipsis.
class InspectorLines final : public QLabel {
public:
    InspectorLines(QString text, int maxLines, QWidget *parent) : QLabel(parent), m_fullText(std::move(text)), m_maxLines(maxLines)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setText(inPageDirection(m_fullText, layoutDirection()));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        showLines();
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::LayoutDirectionChange)
            showLines();
    }

private:
    void showLines()
    {
        QString shown = elidedTextLines(
            QString(m_fullText).replace(QLatin1Char('\n'), QChar::LineSeparator), font(), contentsRect().width(), m_maxLines,
            layoutDirection());
        shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
        // A label takes its paragraph's direction from its first letter: a line that opens with an
        // isolated value ("{camera} · {files}") would run left to right, its brackets mispaired.
        shown = inPageDirection(shown, layoutDirection());
        if (shown != text())
            setText(shown);
    }

    QString m_fullText;
    int m_maxLines;
};

// At most that many lines, each as tall as the tallest line the label shows: its direction
// marks and isolates, and the fallback fonts they or the text take, included. Measured on the
// raw text, a line whose isolates came from a taller face was cut at the top.
void limitLines(QLabel *label, const QString &text, int lines)
{
    int line = label->fontMetrics().lineSpacing();
    for (const QString &shown : {text, label->text()}) {
        for (const QString &part : shown.split(QLatin1Char('\n'))) {
            line = std::max(line,
                label->fontMetrics().boundingRect(QRect(0, 0, 100000, 1000), Qt::TextSingleLine, part).height());
        }
    }
    label->setMaximumHeight(lines * line);
    // Whatever does not fit is given up at the bottom, never above the first line.
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
}

// Beside a trailing status or button the title of a longer language wraps before it takes an
// ellipsis: "Wird ausgerichtet · Video 1" needs three lines beside "Nicht synchronisiert".
constexpr int kTitleLinesBesideTrailing = 3;

} // namespace

DesktopInspectorFieldWidths desktopInspectorFieldWidths(double rowWidth, double labelNatural, double valueNatural, bool labelWhole)
{
    if (labelWhole) {
        const double label = std::min(labelNatural, rowWidth);
        return {label, std::max(0.0, std::min(valueNatural, rowWidth - label - 8))};
    }
    const double value = std::min(valueNatural, 0.72 * rowWidth);
    const double label = std::max(0.0, std::min(labelNatural, rowWidth - value - 8));
    return {label, value};
}

DesktopInspectorRule::DesktopInspectorRule(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(1);
}

void DesktopInspectorRule::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), DesktopColors::of(DesktopColors::outlineVariant));
}

DesktopInspectorTitle::DesktopInspectorTitle(
    const QString &title, const std::optional<QString> &subtitle, QWidget *trailing, const QString &titleKey, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *text = new QVBoxLayout();
    QFont f = DesktopTheme::font(DesktopTextRole::titleLarge);
    f.setBold(true);
    QLabel *titleLabel = trailing ? static_cast<QLabel *>(new InspectorLines(title, kTitleLinesBesideTrailing, this))
                                  : new DesktopElidedLabel(title, this);
    titleLabel->setObjectName(titleKey);
    titleLabel->setFont(f);
    if (trailing)
        limitLines(titleLabel, title, kTitleLinesBesideTrailing);
    text->addWidget(titleLabel);
    if (subtitle) {
        // Subtitles carry car and file names: never rich text.
        auto *sub = new InspectorLines(*subtitle, 2, this);
        if (!titleKey.isEmpty())
            sub->setObjectName(titleKey + QStringLiteral("-subtitle"));
        sub->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
        limitLines(sub, *subtitle, 2);
        inspectorMuted(sub);
        text->addWidget(sub);
    }
    row->addLayout(text, 1);
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
}

DesktopInspectorSectionHeader::DesktopInspectorSectionHeader(const QString &label, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new DesktopInspectorRule(this));
    auto *row = new QHBoxLayout();
    auto *text = new DesktopElidedLabel(label.toUpper(), this);
    m_text = text;
    text->setFont(inspectorCapsFont());
    inspectorMuted(text);
    row->addWidget(text, 1);
    if (trailing) {
        trailing->setParent(this);
        trailing->setFont(DesktopTheme::monospaceFont(11));
        inspectorMuted(trailing);
        row->addWidget(trailing);
    }
    column->addLayout(row);
}

void DesktopInspectorSectionHeader::setLabel(const QString &label)
{
    auto *text = static_cast<DesktopElidedLabel *>(m_text);
    if (text->fullText() != label.toUpper())
        text->setFullText(label.toUpper());
}

DesktopInspectorSection::DesktopInspectorSection(const QString &label, bool expanded, std::function<void()> onToggle,
    QWidget *body, const QString &headerKey, bool rule, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (rule)
        column->addWidget(new DesktopInspectorRule(this));
    m_header = new InspectorClickRow(std::move(onToggle), this);
    m_header->setObjectName(headerKey);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(4);
    // Closed, the chevron points the way the page reads.
    const QString closed = isRightToLeft() ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right");
    auto *chevron = new QLabel(expanded ? QStringLiteral("expand_more") : closed, m_header);
    m_chevron = chevron;
    chevron->setObjectName(headerKey + QStringLiteral("-chevron"));
    QFont icon(QString::fromLatin1(DesktopTheme::iconFamily));
    icon.setPixelSize(16);
    chevron->setFont(icon);
    inspectorMuted(chevron);
    row->addWidget(chevron);
    auto *text = new DesktopElidedLabel(label.toUpper(), m_header);
    text->setFont(inspectorCapsFont());
    inspectorMuted(text);
    row->addWidget(text, 1);
    if (trailing) {
        trailing->setParent(m_header);
        trailing->setFont(DesktopTheme::monospaceFont(11));
        inspectorMuted(trailing);
        row->addWidget(trailing);
    }
    column->addWidget(m_header);
    if (body) {
        body->setParent(this);
        body->setVisible(expanded);
        column->addWidget(body);
    }
    m_body = body;
}

void DesktopInspectorSection::setExpanded(bool expanded)
{
    m_chevron->setText(expanded ? QStringLiteral("expand_more") : isRightToLeft() ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"));
    if (m_body)
        m_body->setVisible(expanded);
}

DesktopInspectorField::DesktopInspectorField(const QString &label, const QString &value, std::optional<QColor> valueColor,
    std::optional<QString> note, bool monospace, const QString &valueKey, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_value(value)
    , m_valueColor(valueColor)
    , m_note(std::move(note))
    , m_monospace(monospace)
{
    setObjectName(valueKey);
    // The value is painted, not a label's text: automated runs read it here.
    setProperty("value", m_value);
    setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DesktopInspectorField::setContent(
    const QString &label, const QString &value, std::optional<QColor> valueColor, std::optional<QString> note)
{
    if (label == m_label && value == m_value && valueColor == m_valueColor && note == m_note)
        return;
    m_label = label;
    m_value = value;
    m_valueColor = std::move(valueColor);
    m_note = std::move(note);
    setProperty("value", m_value);
    update();
}

QSize DesktopInspectorField::sizeHint() const
{
    return QSize(240, m_wrapValue ? heightForWidth(width() > 0 ? width() : 240) : fontMetrics().height() + 6);
}

int DesktopInspectorField::heightForWidth(int rowWidth) const
{
    const auto box = wrappedValueBox(rowWidth);
    return (box ? std::max(box->height(), fontMetrics().height()) : fontMetrics().height()) + 6;
}

QSize DesktopInspectorField::minimumSizeHint() const { return QSize(40, fontMetrics().height() + 6); }

void DesktopInspectorField::keepLabelWhole()
{
    m_labelWhole = true;
    update();
}

void DesktopInspectorField::wrapValue()
{
    m_wrapValue = true;
    m_labelWhole = true;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    policy.setVerticalPolicy(QSizePolicy::Preferred);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

DesktopInspectorFieldWidths DesktopInspectorField::widths() const { return widthsAt(width()); }

DesktopInspectorFieldWidths DesktopInspectorField::widthsAt(int rowWidth) const
{
    const QFont valueFont = m_monospace ? DesktopTheme::monospaceFont(13) : font();
    const QFontMetrics nfm(DesktopTheme::font(DesktopTextRole::labelSmall));
    const double valueNatural = QFontMetrics(valueFont).horizontalAdvance(m_value) + (m_note ? 4 + nfm.horizontalAdvance(*m_note) : 0);
    return desktopInspectorFieldWidths(rowWidth, fontMetrics().horizontalAdvance(m_label), valueNatural, m_labelWhole);
}

std::optional<QRect> DesktopInspectorField::wrappedValueBox(int rowWidth) const
{
    if (!m_wrapValue || m_note)
        return std::nullopt;
    const QFont valueFont = m_monospace ? DesktopTheme::monospaceFont(13) : font();
    const QFontMetrics vfm(valueFont);
    const double natural = vfm.horizontalAdvance(m_value);
    const double room = std::max(0.0, rowWidth - fontMetrics().horizontalAdvance(m_label) - 8.0);
    // As for one line: at exactly the natural width the last glyph may round off.
    if (room >= natural || room < 1)
        return std::nullopt;
    const QRect box = vfm.boundingRect(QRect(0, 0, int(room), 1 << 20), int(Qt::TextWordWrap), m_value);
    if (box.height() <= vfm.height())
        return std::nullopt;
    return QRect(0, 0, int(room), box.height());
}

QString DesktopInspectorField::shownLabel() const
{
    const QFontMetrics fm(font());
    const double labelNatural = fm.horizontalAdvance(m_label);
    const auto widths = this->widths();
    // As for the value: eliding at exactly the natural width may cut a label that fits.
    if (widths.label >= labelNatural)
        return m_label;
    return fm.elidedText(m_label, Qt::ElideRight, int(widths.label));
}

QString DesktopInspectorField::shownValue() const
{
    const QFont valueFont = m_monospace ? DesktopTheme::monospaceFont(13) : font();
    const QFontMetrics vfm(valueFont);
    const QFontMetrics nfm(DesktopTheme::font(DesktopTextRole::labelSmall));
    const double noteWidth = m_note ? 4 + nfm.horizontalAdvance(*m_note) : 0;
    const double natural = vfm.horizontalAdvance(m_value) + noteWidth;
    const auto widths = this->widths();
    // Eliding at exactly the natural width may cut the last glyph on rounding.
    if (widths.value >= natural || wrappedValueBox(width()))
        return m_value;
    return vfm.elidedText(m_value, Qt::ElideRight, int(widths.value - noteWidth));
}

void DesktopInspectorField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QFont valueFont = m_monospace ? DesktopTheme::monospaceFont(13) : font();
    const QFont noteFont = DesktopTheme::font(DesktopTextRole::labelSmall);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Each in its own direction: a signed figure keeps its sign in front right to left.
    const QString label = inOwnDirection(shownLabel());
    const QString value = inOwnDirection(shownValue());
    const int noteWidth = m_note ? 4 + QFontMetrics(noteFont).horizontalAdvance(*m_note) : 0;
    const int alignStart = int((rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::AlignAbsolute);
    const int alignEnd = int((rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter | Qt::AlignAbsolute);
    if (const auto box = wrappedValueBox(width())) {
        // The label on the first line, the value's lines at the row's end below each other.
        const int line = fontMetrics().height() + 6;
        p.setFont(font());
        p.setPen(DesktopColors::of(DesktopColors::onSurfaceVariant));
        p.drawText(QRect(0, 0, width(), line), alignStart, label);
        const QRect valueBox(rtl ? 0 : width() - box->width(), 3, box->width(), box->height());
        p.setFont(m_monospace ? DesktopTheme::monospaceFont(13) : font());
        p.setPen(m_valueColor.value_or(DesktopColors::of(DesktopColors::onSurface)));
        // The box is the text's own measure: a descender on its last line may reach past it.
        p.drawText(valueBox,
            int((rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop | Qt::AlignAbsolute | Qt::TextWordWrap | Qt::TextDontClip),
            value);
        return;
    }
    p.setFont(font());
    p.setPen(DesktopColors::of(DesktopColors::onSurfaceVariant));
    p.drawText(rect(), alignStart, label);
    QRect valueRect = rect().adjusted(rtl ? noteWidth : 0, 0, rtl ? 0 : -noteWidth, 0);
    p.setFont(valueFont);
    p.setPen(m_valueColor.value_or(DesktopColors::of(DesktopColors::onSurface)));
    p.drawText(valueRect, alignEnd, value);
    if (m_note) {
        p.setFont(noteFont);
        p.setPen(DesktopColors::of(DesktopColors::onSurfaceVariant));
        const QRect noteRect = rtl ? QRect(0, 0, noteWidth - 4, height()) : QRect(width() - noteWidth + 4, 0, noteWidth - 4, height());
        p.drawText(noteRect, alignStart, *m_note);
    }
}

} // namespace quintrel
