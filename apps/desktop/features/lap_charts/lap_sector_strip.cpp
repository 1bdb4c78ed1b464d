/*
 * Lays out the sector bands that overlap a chart window as a row of labelled blocks, each as wide
 * as its share of the window. lapSectorStripPieces cuts the window into bands and gaps with
 * integer stretch factors, and the constructor turns each piece into a block or a blank spacer.
 * Blocks pass hover on directly and clicks through DesktopSelectOrOpen. Later cursor moves go
 * through setCursorFraction, which applies the same lapSectorBandHolds test as the constructor and
 * leaves the layout alone.
 */
#include "apps/desktop/features/lap_charts/lap_sector_strip.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_select_or_open.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// Layout stretch factors are integers, so a span of 0.25 becomes 2500. The lower bound keeps a
// sliver such as 0.00002 at 1 rather than 0, and the upper bound keeps the cast within int.
int lapSectorFlex(double span) { return int(std::clamp<double>(std::round(span * 10'000), 1, 1'073'741'824)); }

} // namespace

// Bands must come in ascending order, because p remembers only where the last one ended. A window
// of 0.2 to 0.8 with bands 0–0.3 and 0.3–0.5 gives band pieces of 1000 and 2000, then a gap of
// 3000.
std::vector<LapSectorStripPiece> lapSectorStripPieces(const std::vector<LapSectorBand> &bands, const LapChartWindow &window)
{
    std::vector<LapSectorStripPiece> pieces;
    double p = window.start;
    for (const auto &band : bands) {
        // The strict comparisons drop a band that merely touches a window edge.
        if (!(band.end > window.start && band.start < window.end))
            continue;
        const double from = std::max(band.start, window.start);
        const double to = std::min(band.end, window.end);
        if (from - p > 0)
            pieces.push_back({std::nullopt, lapSectorFlex(from - p)});
        pieces.push_back({band, lapSectorFlex(to - from)});
        p = to;
    }
    // Without a visible band the result is empty rather than one long gap; the constructor
    // collapses the strip on that.
    if (pieces.empty())
        return {};
    if (window.end - p > 0)
        pieces.push_back({std::nullopt, lapSectorFlex(window.end - p)});
    return pieces;
}

bool lapSectorBandHolds(const LapSectorBand &band, std::optional<double> cursor)
{
    if (!cursor || band.start > *cursor)
        return false;
    // The end is exclusive, so a cursor at 0.3 lights 0.3–0.5 and not 0–0.3. A band reaching 1
    // also holds a cursor at exactly 1, which no later band could take.
    return *cursor < band.end || (band.end >= 1 && *cursor <= 1);
}

class LapSectorStrip::Block final : public QWidget {
public:
    Block(LapSectorBand band, QString label, bool even, bool last, QWidget *parent)
        : QWidget(parent)
        , m_band(band)
        , m_label(std::move(label))
        , m_even(even)
        , m_last(last)
    {
        setCursor(Qt::PointingHandCursor);
        // Ignoring the width hint leaves the widths to the stretch factors.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumWidth(0);
        setFixedHeight(kHeight);
    }
    const LapSectorBand &band() const { return m_band; }
    void setActive(bool active)
    {
        // Each cursor move calls this on every block, so only those whose state flips are
        // repainted.
        if (active == m_active)
            return;
        m_active = active;
        update();
    }
    // Gets the band on enter and an empty value on leave.
    std::function<void(std::optional<LapSectorBand>)> onHover;

protected:
    void enterEvent(QEnterEvent *) override
    {
        if (onHover)
            onHover(m_band);
    }
    void leaveEvent(QEvent *) override
    {
        if (onHover)
            onHover(std::nullopt);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QPalette &palette = this->palette();
        QColor fill = m_active ? DesktopColors::tint(DesktopColors::primary, 0.16)
                               : (m_even ? palette.color(QPalette::AlternateBase) : palette.color(QPalette::Base));
        p.fillRect(rect(), fill);
        if (!m_last)
            p.fillRect(QRect(width() - 1, 0, 1, height()), DesktopColors::of(DesktopColors::outlineVariant));
        QFont font = DesktopTheme::monospaceFont(10, m_active ? 700 : 400);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.06);
        p.setFont(font);
        p.setPen(m_active ? DesktopColors::of(DesktopColors::primary) : DesktopColors::of(DesktopColors::onSurfaceVariant));
        p.setClipRect(rect());
        p.drawText(rect(), Qt::AlignCenter, m_label);
    }

private:
    LapSectorBand m_band;
    QString m_label;
    bool m_even;
    bool m_last;
    bool m_active = false;
};

LapSectorStrip::LapSectorStrip(std::vector<LapSectorBand> bands, QString labelPrefix, QString keyKind, std::optional<double> cursorFraction,
                               LapChartWindow window, Actions actions, TimerService *timers, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("lap-analysis-sector-strip"));
    const auto pieces = lapSectorStripPieces(bands, window);
    if (pieces.empty()) {
        setFixedSize(0, 0);
        return;
    }
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    int visible = 0;
    // A trailing gap may follow the last block, so it is found by counting blocks, not by position
    // among the pieces.
    const int blockCount = int(std::count_if(pieces.begin(), pieces.end(), [](const auto &piece) { return piece.band.has_value(); }));
    for (const auto &piece : pieces) {
        if (!piece.band) {
            auto *space = new QWidget(this);
            space->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            row->addWidget(space, piece.flex);
            continue;
        }
        const LapSectorBand band = *piece.band;
        // Shading alternates by visible position, not sector number, so the first block shown is
        // always even.
        auto *block = new Block(band, labelPrefix + QString::number(band.index), visible % 2 == 0, visible == blockCount - 1, this);
        block->setObjectName(QStringLiteral("lap-analysis-") + keyKind + u'-' + QString::number(band.index));
        block->setActive(lapSectorBandHolds(band, cursorFraction));
        block->onHover = actions.onHover;
        DesktopSelectOrOpen::Actions clicks;
        clicks.onSelect = [select = actions.onSelect, band] {
            // Aims one percent into the band, 0.302 for 0.3–0.5, so the point lies inside it and
            // not on the edge shared with its neighbour.
            if (select)
                select(band.start + (band.end - band.start) * 0.01);
        };
        clicks.onOpen = [open = actions.onOpen, band] {
            if (open)
                open(band);
        };
        new DesktopSelectOrOpen(block, std::move(clicks), timers);
        row->addWidget(block, piece.flex);
        m_blocks.push_back(block);
        ++visible;
    }
}

void LapSectorStrip::setCursorFraction(std::optional<double> cursorFraction)
{
    for (Block *block : m_blocks)
        block->setActive(lapSectorBandHolds(block->band(), cursorFraction));
}

} // namespace quintrel
