#pragma once

#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <optional>

class QWidget;

namespace quintrel {

class AppLocalizations;

struct LayoutNameAnswer {
    QString name; // trimmed, never empty
    std::optional<VideoOverlayLayoutOrientation> orientation;
};

// The modal name dialog: the labelled name field, optionally the orientation, Cancel and the
// filled Save. Blanks never close it.
QCoro::Task<std::optional<LayoutNameAnswer>> askLayoutName(
    QWidget *parent, const AppLocalizations &l10n, QString title, QString initialName, bool askOrientation);

} // namespace quintrel
