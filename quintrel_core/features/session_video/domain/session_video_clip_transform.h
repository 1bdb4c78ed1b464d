#pragma once

#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <utility>

namespace quintrel {

// How a clip group's picture is framed: zoomed, then panned.
struct SessionVideoClipFraming {
    double panX = 0;
    double panY = 0;
    double zoomScale = 1.0;

    bool operator==(const SessionVideoClipFraming &) const = default;
};

// A clip group is shown as one picture, so each transform sets the new value on every chapter
// of the group at once; the value starts from the group's first chapter in list order. Each
// returns the value applied and the new list (other groups and the order untouched), or none
// when no segment has the group id.
std::optional<std::pair<bool, QList<SessionVideoSegment>>> toggleSessionVideoClipMirror(
    const QString &groupId, const QList<SessionVideoSegment> &segments);
std::optional<std::pair<qint64, QList<SessionVideoSegment>>> rotateSessionVideoClip(
    const QString &groupId, const QList<SessionVideoSegment> &segments);
// The zoom is clamped to 1..8; the pan is kept as given.
std::optional<std::pair<SessionVideoClipFraming, QList<SessionVideoSegment>>> frameSessionVideoClip(
    const SessionVideoClipFraming &framing, const QString &groupId, const QList<SessionVideoSegment> &segments);

} // namespace quintrel
