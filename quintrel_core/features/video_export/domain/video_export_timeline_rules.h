#pragma once

#include "quintrel_core/features/session/domain/session_video_export_target.h"
#include "quintrel_core/features/session/domain/session_video_segment.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace quintrel {

// "quintrel-<safe session id><target suffix>.mp4"; the safe id keeps ASCII letters, digits,
// ".", "_" and "-", turns every other run into one "_" and is at most 64 characters.
QString videoExportFileName(const QString &sessionId, const SessionVideoExportTarget &target, bool dayOptimal = false);

// Whether the layout asks for the background drawn mirrored against its clip's own setting.
bool layoutOwnBackgroundMirror(const SessionVideoLayoutDocument &layout, const QList<SessionVideoSegment> &clips);

// A visible current-corner element needs the corner names of the track catalogue.
bool layoutShowsCurrentCorner(const SessionVideoLayoutDocument &layout);

} // namespace quintrel
