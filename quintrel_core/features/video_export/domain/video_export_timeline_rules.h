#pragma once

#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"
#include "quintrel_core/features/video_export/domain/session_video_stitched_cut.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <optional>

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QString>

namespace quintrel {

// "quintrel-<safe session id><target suffix>.mp4"; the safe id keeps ASCII letters, digits,
// ".", "_" and "-", turns every other run into one "_" and is at most 64 characters.
QString videoExportFileName(const QString &sessionId, const SessionVideoExportTarget &target, bool dayOptimal = false);
// What follows the session part of that name: "-lap-3.mp4", "-timed-laps.mp4", ".mp4".
QString videoExportFileSuffix(const SessionVideoExportTarget &target, bool dayOptimal = false);

// Whether the layout asks for the background drawn mirrored against its clip's own setting.
bool layoutOwnBackgroundMirror(const SessionVideoLayoutDocument &layout, const QList<SessionVideoSegment> &clips);

// A visible current-corner element needs the corner names of the track catalogue.
bool layoutShowsCurrentCorner(const SessionVideoLayoutDocument &layout);

// The picture a cut is drawn with once the layout's own mirror is applied.
SessionVideoExportPicture exportCutPicture(const SessionVideoStitchedCut &cut, bool layoutMirror);

// A dissolve of at most 120 ms at every join whose source key changes or whose session time
// does not continue; cuts that continue one another join without one.
QList<SessionVideoExportJoinTransition> joinTransitionsForCuts(const QList<SessionVideoStitchedCut> &cuts,
                                                               const std::optional<QStringList> &joinKeys,
                                                               bool layoutMirror);

} // namespace quintrel
