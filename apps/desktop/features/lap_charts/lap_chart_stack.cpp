#include "apps/desktop/features/lap_charts/lap_chart_stack.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"

#include "quintrel_l10n/l10n/own_direction_text.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

QColor stackOutlineVariant() { return DesktopColors::of(DesktopColors::outlineVariant); }

class LapStackDivider final : public QWidget {
public:
    explicit LapStackDivider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), stackOutlineVariant()); }
};

// Places a view at the plot area's horizontal extent: the gutter column on the left, the
// stack's own scroll-bar room on the right.
QWidget *lapStackInset(QWidget *view, int right, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(LapChartStack::kGutterWidth, 0, right, 0);
    row->setSpacing(0);
    row->addWidget(view);
    return box;
}

// The gutter of a row: its axis labels and the handle that moves the row.
class LapAxisGutter final : public QWidget {
public:
    LapAxisGutter(const LapChartRow &row, std::function<void(QPoint)> onDrop, QWidget *parent)
        : QWidget(parent)
        , m_upper(row.upperLabel)
        , m_lower(row.lowerLabel)
        , m_bands(row.plotBands)
        , m_onDrop(std::move(onDrop))
    {
        setFixedWidth(LapChartStack::kGutterWidth);
        setCursor(Qt::OpenHandCursor);
        setAttribute(Qt::WA_Hover);
        setObjectName(QStringLiteral("lap-analysis-chart-gutter-") + row.key);
        m_fade.setDuration(120);
        m_fade.setStartValue(0.0);
        m_fade.setEndValue(1.0);
        connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_indicatorOpacity = value.toDouble();
            update();
        });
    }
    ~LapAxisGutter() override { delete m_lift; }
    double indicatorOpacity() const { return m_indicatorOpacity; }
    // Where the row's plot begins under its title band: the labels stand against the plot.
    void setPlotTop(int top)
    {
        if (top == m_plotTop)
            return;
        m_plotTop = top;
        update();
    }

protected:
    void fadeIndicator(bool in)
    {
        m_fade.stop();
        m_fade.setStartValue(m_indicatorOpacity);
        m_fade.setEndValue(in ? 1.0 : 0.0);
        m_fade.start();
    }
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        fadeIndicator(true);
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        if (!m_dragging)
            fadeIndicator(false);
        update();
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_dragging = true;
            m_pressY = event->position().y();
            setCursor(Qt::ClosedHandCursor);
        }
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_dragging)
            return;
        QWidget *row = parentWidget();
        QWidget *top = window();
        if (!m_lift && row && top) {
            // A raised copy of the row follows the pointer while it is carried.
            m_lift = new QLabel(top);
            m_lift->setObjectName(QStringLiteral("lap-analysis-chart-row-lifted"));
            m_lift->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_lift->setAutoFillBackground(true);
            QPalette palette = m_lift->palette();
            palette.setColor(QPalette::Window, DesktopColors::of(DesktopColors::surface));
            m_lift->setPalette(palette);
            m_lift->setPixmap(row->grab());
            m_lift->resize(row->size());
            auto *shadow = new QGraphicsDropShadowEffect(m_lift);
            shadow->setBlurRadius(8);
            shadow->setOffset(0, 4);
            shadow->setColor(QColor(0, 0, 0, 140));
            m_lift->setGraphicsEffect(shadow);
            m_lift->show();
            m_lift->raise();
        }
        if (m_lift && row && top) {
            const QPoint rowAt = row->mapTo(top, QPoint(0, 0));
            const int y = int(std::lround(mapTo(top, event->position()).y() - m_pressY - mapTo(row, QPoint(0, 0)).y()));
            m_lift->move(rowAt.x(), y);
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (!m_dragging)
            return;
        m_dragging = false;
        delete m_lift;
        m_lift = nullptr;
        setCursor(Qt::OpenHandCursor);
        if (!m_hovered)
            fadeIndicator(false);
        m_onDrop(event->globalPosition().toPoint());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (m_hovered)
            p.fillRect(rect(), DesktopColors::tint(DesktopColors::primary, 0.1));
        QFont font = DesktopTheme::monospaceFont(9);
        const auto label = [&](const std::optional<QString> &text, Qt::Alignment align) {
            if (!text)
                return;
            QRectF box = QRectF(rect()).adjusted(2, 2 + m_plotTop, -2, -2);
            // Against the plot: each label centred in its band above or below the zero line.
            if (m_bands) {
                const double top = m_plotTop + m_bands->top, zero = m_plotTop + m_bands->zero, bottom = m_plotTop + m_bands->bottom;
                box = align == Qt::AlignTop ? QRectF(2, top, width() - 4, std::max(0.0, zero - top))
                                            : QRectF(2, zero, width() - 4, std::max(0.0, bottom - zero));
                align = Qt::AlignVCenter;
            }
            // A caption wider than the gutter puts its words on lines of their own, and the
            // widest line sets the size, so that a long word of a language still fits.
            QFont fitted = font;
            const QFontMetricsF metrics(fitted);
            QString shown = *text;
            double natural = metrics.horizontalAdvance(shown);
            if (natural > box.width()) {
                shown = text->split(u' ', Qt::SkipEmptyParts).join(u'\n');
                natural = 0;
                for (const QString &line : shown.split(u'\n'))
                    natural = std::max(natural, metrics.horizontalAdvance(line));
            }
            // From the font's real pixel size: a point size taken for pixels shrank every label too far.
            if (natural > box.width() && natural > 0)
                fitted.setPixelSize(std::max(5, int(std::floor(QFontInfo(font).pixelSize() * box.width() / natural))));
            // Each line in its own direction: "0 mph" and "100 %" keep their order in a
            // right-to-left language, as the figures elsewhere do.
            QStringList lines = shown.split(u'\n');
            for (QString &line : lines)
                line = inOwnDirection(line);
            shown = lines.join(u'\n');
            p.setFont(fitted);
            p.setPen(DesktopColors::of(DesktopColors::onSurfaceVariant));
            p.drawText(box, align | Qt::AlignHCenter, shown);
        };
        label(m_upper, Qt::AlignTop);
        label(m_lower, Qt::AlignBottom);
        if (m_indicatorOpacity > 0) {
            p.setOpacity(m_indicatorOpacity);
            p.setFont(DesktopTheme::iconFont(14));
            p.setPen(DesktopColors::of(DesktopColors::primary));
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("drag_indicator"));
        }
    }

private:
    std::optional<QString> m_upper;
    std::optional<QString> m_lower;
    std::optional<LapChartPlotBands> m_bands;
    std::function<void(QPoint)> m_onDrop;
    int m_plotTop = 0;
    bool m_hovered = false;
    bool m_dragging = false;
    double m_pressY = 0;
    double m_indicatorOpacity = 0;
    QVariantAnimation m_fade;
    QLabel *m_lift = nullptr;
};

// The chart area of a row: scrubs on a press and a drag, zooms on Ctrl+wheel and on a pinch.
class LapChartScrubSurface final : public QWidget {
public:
    LapChartScrubSurface(const LapChartStack &stack, QWidget *parent) : QWidget(parent), m_stack(stack)
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_AcceptTouchEvents, false);
    }

protected:
    void report(double x)
    {
        if (width() <= 0 || !m_stack.actions().scrub)
            return;
        m_stack.actions().scrub(std::clamp(x / width(), 0.0, 1.0));
    }
    double focusOf(double x) const
    {
        const double f = std::clamp(x / width(), 0.0, 1.0);
        return m_stack.window().start + f * m_stack.window().span();
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_pressed = true;
        report(event->position().x());
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_pressed && (event->buttons() & Qt::LeftButton))
            report(event->position().x());
    }
    void mouseReleaseEvent(QMouseEvent *) override { m_pressed = false; }
    void wheelEvent(QWheelEvent *event) override
    {
        const bool modifier = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (!modifier || width() <= 0 || !m_stack.actions().zoom) {
            event->ignore();
            return;
        }
        const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
        if (delta == 0) {
            event->ignore();
            return;
        }
        event->accept();
        // Towards the user scrolls down (a negative angle in Qt): the span grows.
        m_stack.actions().zoom(LapChartStack::wheelFactor(-delta), focusOf(event->position().x()));
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::NativeGesture) {
            auto *gesture = static_cast<QNativeGestureEvent *>(event);
            if (gesture->gestureType() == Qt::BeginNativeGesture) {
                m_lastScale = 1;
                m_scale = 1;
            } else if (gesture->gestureType() == Qt::ZoomNativeGesture && width() > 0 && m_stack.actions().zoom) {
                m_scale += gesture->value();
                if (const auto factor = LapChartStack::pinchFactor(m_lastScale, m_scale))
                    m_stack.actions().zoom(*factor, focusOf(gesture->position().x()));
            }
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }

private:
    const LapChartStack &m_stack;
    bool m_pressed = false;
    double m_lastScale = 1;
    double m_scale = 1;
};

class LapChartTitleChip final : public QLabel {
public:
    LapChartTitleChip(const QString &title, QWidget *parent) : QLabel(title.toUpper(), parent), m_fullText(text())
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
        font.setPixelSize(10);
        font.setBold(true);
        // Spaced letters would break the joins of Arabic words.
        if (QGuiApplication::layoutDirection() != Qt::RightToLeft)
            font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
        setFont(font);
        setTextFormat(Qt::PlainText);
        setContentsMargins(5, 1, 5, 1);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
        setPalette(palette);
        adjustSize();
    }

    // The whole title on one line where it fits in width, else broken between words onto a
    // second, so a longer language's title shows whole without running under the row's control;
    // only what two lines cannot hold ends in an ellipsis.
    void fitWithin(int width)
    {
        const QMargins margins = contentsMargins();
        const int room = std::max(0, width - margins.left() - margins.right());
        const QString shown = lapChartTextLines(m_fullText, fontMetrics(), room, 2).join(u'\n');
        if (shown != text())
            setText(shown);
        adjustSize();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(DesktopColors::tint(DesktopColors::surface, 0.78));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        p.end();
        QLabel::paintEvent(event);
    }

private:
    QString m_fullText;
};

// One row: the gutter and the chart area holding the chart, its title, readout and control.
class LapStackRow final : public QWidget {
public:
    LapStackRow(const LapChartRow &row, LapChartStack &stack, std::function<void(QPoint)> onDrop, QWidget *parent)
        : QWidget(parent)
        , m_row(row)
        , m_stack(stack)
    {
        setObjectName(row.key);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_gutter = new LapAxisGutter(row, std::move(onDrop), this);
        layout->addWidget(m_gutter);
        m_surface = new LapChartScrubSurface(stack, this);
        layout->addWidget(m_surface, 1);
        if (row.chart) {
            row.chart->setParent(m_surface);
            row.chart->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        m_title = new LapChartTitleChip(row.title, m_surface);
        if (row.readout) {
            row.readout->setParent(m_surface);
            row.readout->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        if (row.headerControl)
            row.headerControl->setParent(m_surface);
        // The plot keeps the row's height under a band for a title of one line; a title that
        // takes two lines at the width it gets widens the band.
        setBand(LapChartStack::titleBandHeight(m_title->height(), row.headerControl ? row.headerControl->sizeHint().height() : 0));
        m_surface->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_surface && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
            arrange();
        return QWidget::eventFilter(watched, event);
    }

private:
    void arrange()
    {
        const QRect area = m_surface->rect();
        constexpr int inset = LapChartStack::kCornerInset;
        // The title at the reading start of the row, the control and readout at its end: the
        // page's reading direction, not the stack's own, which runs along the lap.
        const Qt::LayoutDirection reading = m_stack.readingDirection();
        const bool mirrored = reading == Qt::RightToLeft;
        for (QWidget *text : {static_cast<QWidget *>(m_title), m_row.readout})
            if (text && text->layoutDirection() != reading)
                text->setLayoutDirection(reading);
        const auto place = [&](QWidget *widget, int x, int y) {
            widget->move(mirrored ? area.width() - x - widget->width() : x, y);
            widget->raise();
        };
        // The title and the control share a band above the plot, so neither covers a trace.
        int right = area.width() - inset;
        int controlHeight = 0;
        if (QWidget *control = m_row.headerControl) {
            control->adjustSize();
            controlHeight = control->height();
            right -= control->width();
        }
        m_title->fitWithin(right - 2 * inset);
        const int band = LapChartStack::titleBandHeight(m_title->height(), controlHeight);
        setBand(band);
        const int line = band - inset - LapChartStack::kTitleBandGap;
        place(m_title, inset, inset + (line - m_title->height()) / 2);
        if (QWidget *control = m_row.headerControl)
            place(control, area.width() - inset - control->width(), inset + (line - controlHeight) / 2);
        if (m_row.chart)
            m_row.chart->setGeometry(area.adjusted(0, band, 0, 0));
        m_gutter->setPlotTop(band);
        // The readout of values at the cursor stands at the plot's top end corner.
        if (QWidget *readout = m_row.readout) {
            readout->adjustSize();
            place(readout, area.width() - inset - readout->width(), band + inset);
        }
    }

    void setBand(int band)
    {
        if (band == m_band)
            return;
        m_band = band;
        setFixedHeight(int(std::lround(m_row.height)) + band);
    }

    LapChartRow m_row;
    const LapChartStack &m_stack;
    int m_band = -1;
    LapAxisGutter *m_gutter = nullptr;
    QWidget *m_surface = nullptr;
    LapChartTitleChip *m_title = nullptr;
};

} // namespace

LapChartView::LapChartView(std::shared_ptr<const LapChartPainter> painter, QWidget *parent)
    : QWidget(parent)
    , m_painter(std::move(painter))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void LapChartView::setPainter(std::shared_ptr<const LapChartPainter> painter)
{
    const bool repaint = !m_painter || !painter || painter->shouldRepaint(*m_painter);
    std::optional<QRectF> area;
    if (repaint && m_painter && painter)
        area = painter->changedArea(*m_painter, QSizeF(size()));
    m_painter = std::move(painter);
    if (!repaint)
        return;
    if (area)
        update(area->toAlignedRect());
    else
        update();
}

void LapChartView::paintEvent(QPaintEvent *event)
{
    if (!m_painter)
        return;
    QPainter p(this);
    p.setClipRect(event->rect());
    m_painter->paint(p, QSizeF(size()));
}

int LapChartStack::titleBandHeight(int titleHeight, int headerControlHeight)
{
    return kCornerInset + std::max({titleHeight, headerControlHeight, 0}) + kTitleBandGap;
}

double LapChartStack::minimumPinnedHeight(const std::vector<double> &rowHeights, std::optional<double> headerHeight, bool hasAxis)
{
    if (rowHeights.empty())
        return 0;
    return 2 + (headerHeight ? *headerHeight + 1 : 0) + (hasAxis ? kRulerHeight + 1 : 0) + rowHeights.front();
}

QString LapChartStack::zoomLabel(const LapChartWindow &window, std::optional<double> axisMetres)
{
    const double length = axisMetres.value_or(0);
    return QString::number(std::llround(window.start * length)) + QChar(0x2013) + QString::number(std::llround(window.end * length))
        + QStringLiteral(" m");
}

std::optional<double> LapChartStack::pinchFactor(double &lastScale, double scale)
{
    if (!(scale > 0) || std::abs(scale - lastScale) < 0.02)
        return std::nullopt;
    const double factor = lastScale / scale;
    lastScale = scale;
    return factor;
}

LapChartStack::LapChartStack(Inputs inputs, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("lap-analysis-chart-stack"));
    // The lap runs from left to right in every language, so rows, strip and ruler share one axis.
    setLayoutDirection(Qt::LeftToRight);
    if (m_inputs.rows.empty()) {
        if (m_inputs.header) {
            m_inputs.header->setParent(this);
            m_inputs.header->hide();
        }
        setFixedHeight(0);
        return;
    }
    const int right = m_inputs.scrollRows ? 13 : 0;
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(1, 1, 1, 1);
    m_outer->setSpacing(0);
    if (m_inputs.header) {
        m_inputs.header->setFixedHeight(int(std::lround(m_inputs.headerHeight)));
        m_headerBox = new QWidget(this);
        auto *column = new QVBoxLayout(m_headerBox);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(lapStackInset(m_inputs.header, right, m_headerBox));
        column->addWidget(new LapStackDivider(m_headerBox));
    }
    m_rowsBox = new QWidget(this);
    auto *rows = new QVBoxLayout(m_rowsBox);
    rows->setContentsMargins(0, 0, right, 0);
    rows->setSpacing(0);
    for (size_t i = 0; i < m_inputs.rows.size(); ++i) {
        if (i > 0)
            rows->addWidget(new LapStackDivider(m_rowsBox));
        const int from = int(i);
        auto *row = new LapStackRow(m_inputs.rows[i], *this, [this, from](QPoint global) {
            const int to = dropIndexFor(from, m_rowsBox->mapFromGlobal(global).y());
            if (to != from && m_actions.reorder)
                m_actions.reorder(from, to);
        }, m_rowsBox);
        rows->addWidget(row);
        m_rowWidgets.push_back(row);
    }
    rows->addStretch(1);
    // Each row as tall as its plot and its title band.
    std::vector<double> heights;
    for (const QWidget *row : m_rowWidgets)
        heights.push_back(row->height());
    m_minimumPinned = minimumPinnedHeight(heights, m_inputs.header ? std::optional(m_inputs.headerHeight) : std::nullopt,
                                          m_inputs.axisMetres.has_value());
    if (m_inputs.axisMetres && *m_inputs.axisMetres > 0) {
        m_rulerBox = new QWidget(this);
        auto *column = new QVBoxLayout(m_rulerBox);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new LapStackDivider(m_rulerBox));
        auto *ruler = new LapChartView(std::make_shared<LapDistanceRulerPainter>(*m_inputs.axisMetres, m_inputs.window, stackOutlineVariant(),
                                                                                 DesktopColors::of(DesktopColors::onSurfaceVariant)),
                                       m_rulerBox);
        ruler->setObjectName(QStringLiteral("lap-analysis-distance-ruler"));
        ruler->setFixedHeight(kRulerHeight);
        column->addWidget(lapStackInset(ruler, right, m_rulerBox));
    }
    m_column = new QWidget(this);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->hide();
    // Until the rows are laid out the range is too short for a place handed on; the first range
    // that holds it takes it. A scroll by the user meanwhile wins.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_pendingScroll <= 0)
            return;
        bar->setValue(std::min(m_pendingScroll, maximum));
        if (maximum >= m_pendingScroll)
            m_pendingScroll = 0;
    });
    connect(bar, &QScrollBar::sliderPressed, this, [this] { m_pendingScroll = 0; });

    m_corner = new QWidget(this);
    auto *corner = new QHBoxLayout(m_corner);
    corner->setContentsMargins(0, 0, 0, 0);
    corner->setSpacing(4);
    if (m_inputs.badge) {
        m_inputs.badge->setParent(m_corner);
        corner->addWidget(m_inputs.badge);
    }
    if (!m_inputs.window.isFull()) {
        m_zoomChip = new QToolButton(m_corner);
        m_zoomChip->setObjectName(QStringLiteral("lap-analysis-zoom-reset"));
        m_zoomChip->setText(zoomLabel(m_inputs.window, m_inputs.axisMetres));
        m_zoomChip->setToolTip(m_inputs.zoomResetTooltip);
        // 9.5 points drawn at a whole pixel size: at a fractional one the metre sign's three
        // stems blur into a block.
        QFont chipFont = DesktopTheme::monospaceFont(9.5);
        chipFont.setPixelSize(QFontInfo(chipFont).pixelSize());
        m_zoomChip->setFont(chipFont);
        m_zoomChip->setIcon(desktopIcon(QStringLiteral("close"), DesktopColors::of(DesktopColors::primary), 10));
        m_zoomChip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_zoomChip->setLayoutDirection(Qt::RightToLeft);
        // A rounded chip of the primary colour at 0.16, as tall as its label: it sits inside the
        // header strip's corner instead of a tool button's 30 pixels.
        const QColor chip = DesktopColors::tint(DesktopColors::primary, DesktopColors::selectedChipOpacity);
        m_zoomChip->setStyleSheet(QStringLiteral("QToolButton { background: rgba(%1, %2, %3, %4); color: %5; border: none;"
                                                 " border-radius: 8px; padding: 1px 6px; min-height: 0px; }")
                                      .arg(chip.red()).arg(chip.green()).arg(chip.blue()).arg(chip.alpha())
                                      .arg(DesktopColors::of(DesktopColors::primary).name()));
        connect(m_zoomChip, &QToolButton::clicked, this, [this] {
            if (m_actions.zoomReset)
                m_actions.zoomReset();
        });
        corner->addWidget(m_zoomChip);
    }
    m_corner->setVisible(m_inputs.badge || m_zoomChip);
    applyPinned(false);
}

Qt::LayoutDirection LapChartStack::readingDirection() const
{
    if (const QWidget *page = parentWidget())
        return page->layoutDirection();
    return QGuiApplication::layoutDirection();
}

QStringList LapChartStack::rowKeysForTesting() const
{
    QStringList keys;
    for (const auto &row : m_inputs.rows)
        keys.append(row.key);
    return keys;
}

int LapChartStack::dropIndexFor(int from, int contentY) const
{
    int to = 0;
    for (int i = 0; i < int(m_rowWidgets.size()); ++i) {
        if (i == from)
            continue;
        const QRect g = m_rowWidgets[size_t(i)]->geometry();
        if (g.center().y() < contentY)
            ++to;
    }
    return to;
}

int LapChartStack::scrollOffset() const
{
    // A stack drawn anew again before its rows were laid out hands on the place it was given.
    if (m_pendingScroll > 0)
        return m_pendingScroll;
    return m_scroll && m_scroll->isVisibleTo(this) ? m_scroll->verticalScrollBar()->value() : 0;
}

void LapChartStack::startAtScrollOffset(int offset)
{
    m_pendingScroll = offset;
    if (offset <= 0 || !m_scroll)
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    bar->setValue(offset);
    if (bar->value() == offset)
        m_pendingScroll = 0;
}

void LapChartStack::applyPinned(bool pinned)
{
    if (!m_outer)
        return;
    if (m_arranged && pinned == m_pinned)
        return;
    // The rows move between scroll areas' contents: they keep their place.
    const int scrolled = m_arranged ? scrollOffset() : 0;
    m_arranged = true;
    m_pinned = pinned;
    auto *column = static_cast<QVBoxLayout *>(m_column->layout());
    // Take every part out, then lay them out again for the mode.
    if (QWidget *taken = m_scroll->widget() ? m_scroll->takeWidget() : nullptr)
        taken->setParent(this);
    for (QWidget *part : {m_headerBox, m_rowsBox, m_rulerBox}) {
        if (part) {
            m_outer->removeWidget(part);
            column->removeWidget(part);
            part->setParent(this);
        }
    }
    m_outer->removeWidget(m_scroll);
    m_outer->removeWidget(m_column);
    if (pinned) {
        if (m_headerBox)
            m_outer->addWidget(m_headerBox);
        m_scroll->setWidget(m_rowsBox);
        m_outer->addWidget(m_scroll, 1);
        if (m_rulerBox)
            m_outer->addWidget(m_rulerBox);
        m_column->hide();
        m_scroll->show();
    } else {
        for (QWidget *part : {m_headerBox, m_rowsBox, m_rulerBox}) {
            if (part) {
                part->setParent(m_column);
                column->addWidget(part);
            }
        }
        if (m_inputs.scrollRows) {
            m_scroll->setWidget(m_column);
            m_outer->addWidget(m_scroll, 1);
            m_scroll->show();
        } else {
            m_outer->addWidget(m_column);
            m_column->show();
            m_scroll->hide();
        }
    }
    for (QWidget *part : {m_headerBox, m_rowsBox, m_rulerBox})
        if (part)
            part->show();
    if (scrolled > 0)
        startAtScrollOffset(scrolled);
    placeCorner();
}

void LapChartStack::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_inputs.scrollRows)
        applyPinned(height() >= m_minimumPinned);
    placeCorner();
}

void LapChartStack::placeCorner()
{
    // isHidden, not isVisible: the stack is sized before it is shown, and a corner left at its
    // first place and size would sit clipped in the top left.
    if (!m_corner || m_corner->isHidden())
        return;
    m_corner->adjustSize();
    m_corner->move(width() - 4 - m_corner->width() - (m_inputs.scrollRows ? 13 : 0), 2);
    m_corner->raise();
}

void LapChartStack::paintEvent(QPaintEvent *)
{
    if (m_inputs.rows.empty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(stackOutlineVariant(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace quintrel
