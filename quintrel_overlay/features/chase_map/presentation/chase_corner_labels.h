#pragma once

#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/settings/domain/speed_unit.h"
#include "quintrel_overlay/features/chase_map/presentation/chase_map_frame_painter.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtGui/QColor>
#include <QtGui/QFont>

#include <map>
#include <optional>

namespace quintrel {

// The card fill of every corner label: FF0A0D10 at opacity 0.86.
QColor chaseCornerLabelBackgroundColor();

// A card's PNG bytes, drawn at pixelRatio times its logical size.
struct FlyoverLabelImage {
    QByteArray png;
    double pixelRatio = 3.0;
};

enum class FlyoverLabelTextRole { label, value };
QString enumName(FlyoverLabelTextRole role);

struct FlyoverLabelTextStyle {
    QColor colour;
    QFont font;
    double fontSize = 0;
};
FlyoverLabelTextStyle flyoverLabelTextStyle(const QColor &colour, FlyoverLabelTextRole role, double fontSize);

// The card: title, value with its unit, optional gear badge and caption. A scale that is not
// a positive number counts as 1. None when the encoder gives no bytes.
std::optional<FlyoverLabelImage> buildFlyoverSpeedLabelPng(const QColor &background,
    const std::optional<QString> &caption, const std::optional<QString> &badge, OverlayTextDirection direction,
    const QString &title, const QString &valueText, double scale);

struct ChaseCornerLabelBake {
    std::map<int, QString> iconIds;
    ChaseLabelImages images;
};

// One card per distinct speed, gear and corner name; a card that cannot be drawn or decoded
// leaves its markers without a label.
ChaseCornerLabelBake bakeChaseCornerLabelsNow(const std::vector<CornerSpeedMarker> &markers,
    const QString &minimumSpeedCaption, SpeedUnit unit, OverlayTextDirection direction, double labelScale);
// The same on a worker.
QCoro::Task<ChaseCornerLabelBake> bakeChaseCornerLabels(std::vector<CornerSpeedMarker> markers,
    QString minimumSpeedCaption, SpeedUnit unit, OverlayTextDirection direction, double labelScale);

} // namespace quintrel
