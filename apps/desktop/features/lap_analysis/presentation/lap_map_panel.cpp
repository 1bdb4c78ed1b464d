/*
 * Draws the compared laps on a see-through canvas and arranges what stands around the map: an
 * alignment toggle, a stage that stacks map, dial and pill, and a framed panel with a title line.
 * On a resize the stage goes map first, then dial, then pill, because the pill's place depends on
 * the dial's and the dial's can depend on a button inside the map. The placing arithmetic sits in
 * static functions that touch no widget.
 */
#include "apps/desktop/features/lap_analysis/presentation/lap_map_panel.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtGui/QGuiApplication>
#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quintrel {

LapMapCanvas::LapMapCanvas(SceneBuilder builder, LapTrackMapProjection projection, QWidget *parent)
    : QWidget(parent)
    , m_builder(std::move(builder))
    , m_projection(std::move(projection))
{
    setObjectName(QStringLiteral("lap-analysis-map"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LapMapCanvas::refresh()
{
    auto next = std::make_unique<LapTrackMapPainter>(m_builder(m_projection));
    const bool changed = !m_painter || next->shouldRepaint(*m_painter);
    // The new painter replaces the old one even when they match, so the next comparison runs
    // against the latest scene.
    m_painter = std::move(next);
    if (changed)
        update();
}

void LapMapCanvas::paintEvent(QPaintEvent *)
{
    // A paint can come before the first refresh(), and the drawing below needs a painter.
    if (!m_painter)
        refresh();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_painter->paint(painter, size());
}

LapMapAlignmentToggle::LapMapAlignmentToggle(LapComparisonAlignment alignment, const QString &byPosition, const QString &byTime,
                                             std::function<void(LapComparisonAlignment)> onChanged, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("lap-analysis-map-alignment"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    const struct {
        LapComparisonAlignment value;
        QString label;
        QString key;
    } options[] = {{LapComparisonAlignment::position, byPosition, QStringLiteral("desktop-track-map-by-position")},
                   {LapComparisonAlignment::time, byTime, QStringLiteral("desktop-track-map-by-time")}};
    // The highlight is settled here: a click reports the choice and restyles nothing, so showing
    // another alignment takes a new toggle.
    for (const auto &option : options) {
        auto *button = new QToolButton(this);
        button->setObjectName(option.key);
        button->setText(option.label);
        button->setAutoRaise(true);
        const bool current = option.value == alignment;
        QFont font = button->font();
        font.setPointSizeF(9.5);
        font.setWeight(current ? QFont::Bold : QFont::Normal);
        button->setFont(font);
        const QColor color = DesktopColors::of(current ? DesktopColors::primary : DesktopColors::onSurfaceVariant);
        button->setStyleSheet(QStringLiteral("QToolButton { color: %1; padding: 2px 6px; border-radius: 6px; }").arg(color.name()));
        if (!current) {
            button->setCursor(Qt::PointingHandCursor);
            const auto value = option.value;
            connect(button, &QToolButton::clicked, this, [onChanged, value] {
                if (onChanged)
                    onChanged(value);
            });
        }
        row->addWidget(button);
    }
}

LapMapStage::LapMapStage(QWidget *parent) : QWidget(parent) {}

void LapMapStage::setMap(QWidget *map)
{
    m_map = map;
    map->setParent(this);
    map->setGeometry(rect());
    map->lower();
}

// On a stage 400 wide, a 120 wide pill is centred at x 140. A dial covering 0 to 149 in both
// directions overlaps it there, so left to right the free width runs from 158 to 400 and the pill
// goes to x 219, still 8 from the top. On a stage 260 wide, 102 px are left, too few, and the pill
// returns to its centred x of 70 at y 158.
QPoint LapMapStage::pillPlace(QSize stage, QSize pill, QRect dial, Qt::LayoutDirection direction)
{
    const int centred = (stage.width() - pill.width()) / 2;
    const QRect atTop(QPoint(centred, kPillTop), pill);
    if (dial.isEmpty() || !dial.intersects(atTop))
        return atTop.topLeft();
    // Beside the dial, centred in the width it leaves.
    const int from = direction == Qt::RightToLeft ? 0 : dial.right() + 1 + kPillGap;
    const int to = direction == Qt::RightToLeft ? dial.left() - kPillGap : stage.width();
    if (to - from >= pill.width())
        return {from + (to - from - pill.width()) / 2, kPillTop};
    return {centred, dial.bottom() + 1 + kPillGap};
}

void LapMapStage::placePill()
{
    if (!m_pill)
        return;
    // Sized first, since the place depends on the pill's size, and raised last, since placing the
    // dial lifts its layer above the pill.
    m_pill->adjustSize();
    // Not hidden rather than visible: the stage itself may not be shown yet.
    const QRect dial = m_dialLayer && !m_dialLayer->isHidden() ? m_dialLayer->geometry() : QRect();
    m_pill->move(pillPlace(size(), m_pill->size(), dial, layoutDirection()));
    m_pill->raise();
}

void LapMapStage::setDialLayer(QWidget *layer)
{
    m_dialLayer = layer;
    // The layer changes size and visibility outside the stage's calls, and the filter is how the
    // stage hears of it.
    layer->installEventFilter(this);
}

void LapMapStage::placeDialLayer()
{
    if (!m_dialLayer || m_dialLayer->isHidden())
        return;
    // Right to left the start corner is the map's right one, where the map keeps its buttons: the
    // dial stands clear of their column.
    const QWidget *button = m_map && m_map->parentWidget() == this
        ? m_map->findChild<QWidget *>(QStringLiteral("desktop-track-map-satellite"), Qt::FindDirectChildrenOnly)
        : nullptr;
    // Measured from the button's left edge to the stage's right edge, in coordinates the two share
    // because the map fills the stage. With a stage 400 wide and the button at x 352 this is 48,
    // so right to left a 150 wide dial goes to x 202. A hidden button takes no room.
    const int buttons = button && !button->isHidden() ? std::max(width() - button->geometry().left(), 0) : 0;
    m_dialLayer->move(layoutDirection() == Qt::RightToLeft ? width() - m_dialLayer->width() - buttons : 0, 0);
    m_dialLayer->raise();
}

bool LapMapStage::eventFilter(QObject *watched, QEvent *event)
{
    // Move is not among these events: placeDialLayer() moves the layer itself, and answering that
    // would call back into it.
    if (watched == m_dialLayer && (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        placeDialLayer();
        placePill();
    }
    return QWidget::eventFilter(watched, event);
}

void LapMapStage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_map)
        m_map->setGeometry(rect());
    placeDialLayer();
    placePill();
}

LapTraceChartPanel::LapTraceChartPanel(const QString &title, QWidget *content, QWidget *trailing, std::optional<double> height,
                                       QWidget *parent)
    : QFrame(parent)
    , m_trailing(trailing)
{
    setObjectName(QStringLiteral("lap-analysis-map-panel"));
    // The object name in the selector keeps the border off child widgets: QLabel is a QFrame too,
    // so a plain QFrame rule would also frame the title.
    setStyleSheet(QStringLiteral("QFrame#lap-analysis-map-panel { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(DesktopColors::of(DesktopColors::surfaceContainer).name(), DesktopColors::of(DesktopColors::outlineVariant).name()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(8);
    m_header = new QBoxLayout(QBoxLayout::LeftToRight);
    m_header->setContentsMargins(0, 0, 0, 0);
    m_header->setSpacing(kHeaderSpacing);
    m_title = new QLabel(title.toUpper(), this);
    m_title->setObjectName(QStringLiteral("lap-analysis-map-panel-title"));
    m_title->setTextFormat(Qt::PlainText);
    QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
    DesktopTheme::setTextSize(font, 11);
    font.setWeight(QFont::Bold);
    // Spaced letters would break the joins of Arabic words.
    if (QGuiApplication::layoutDirection() != Qt::RightToLeft)
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    m_title->setFont(font);
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
    m_title->setPalette(palette);
    // An explicit minimum replaces the label's own, which would otherwise keep the panel at least
    // as wide as the title's text.
    m_title->setMinimumWidth(20);
    m_header->addWidget(m_title, 1);
    if (trailing)
        m_header->addWidget(trailing, 0, Qt::AlignTrailing);
    column->addLayout(m_header);
    if (height)
        content->setFixedHeight(int(std::lround(*height)));
    column->addWidget(content, height ? 0 : 1);
}

// A title of 180 and a control of 110 need 296 with the spacing: they share a line at 296 and
// stack at 295. A width of 0 stands for no control and doesn't stack.
bool LapTraceChartPanel::headerStacks(int available, int titleWidth, int trailingWidth)
{
    return trailingWidth > 0 && titleWidth + kHeaderSpacing + trailingWidth > available;
}

void LapTraceChartPanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    placeHeader();
}

void LapTraceChartPanel::placeHeader()
{
    const QMargins margins = layout()->contentsMargins();
    const int available = contentsRect().width() - margins.left() - margins.right();
    // Measured by size hints, not by current widths: a title already squeezed to fit would
    // otherwise seem to leave enough room.
    const bool stacks = headerStacks(available, m_title->sizeHint().width(), m_trailing ? m_trailing->sizeHint().width() : 0);
    const auto direction = stacks ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (m_header->direction() != direction)
        m_header->setDirection(direction);
}

} // namespace quintrel
