#pragma once

#include "apps/desktop/features/lap_charts/lap_sector_band.h"
#include "apps/desktop/features/lap_charts/lap_chart_window.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

class TimerService;

// One piece of the strip: a band's block, or empty space (band none), with its flex share.
struct LapSectorStripPiece {
    std::optional<LapSectorBand> band;
    int flex = 0;
    bool operator==(const LapSectorStripPiece &) const = default;
};

// The visible bands and the spaces between them in the window, each flex the span × 10,000.
std::vector<LapSectorStripPiece> lapSectorStripPieces(const std::vector<LapSectorBand> &bands, const LapChartWindow &window);
// The band holds the cursor; the last band (ending at 1) holds the finish itself.
bool lapSectorBandHolds(const LapSectorBand &band, std::optional<double> cursorFraction);

// The subject lap's sectors over the charts' window: a click selects a point 1 % into a band,
// a double click opens the band, and entering or leaving a block reports it.
class LapSectorStrip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 22;

    struct Actions {
        std::function<void(double axisFraction)> onSelect;
        std::function<void(const LapSectorBand &)> onOpen;
        std::function<void(std::optional<LapSectorBand>)> onHover;
    };

    LapSectorStrip(std::vector<LapSectorBand> bands, QString labelPrefix, QString keyKind, std::optional<double> cursorFraction,
                   LapChartWindow window, Actions actions, TimerService *timers = nullptr, QWidget *parent = nullptr);

    // Only the active block changes; nothing is rebuilt.
    void setCursorFraction(std::optional<double> cursorFraction);

private:
    class Block;
    std::vector<Block *> m_blocks;
};

} // namespace quintrel
