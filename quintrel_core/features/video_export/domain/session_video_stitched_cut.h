#pragma once

#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace quintrel {

// One stretch of one chapter file placed on a stitched export's output timeline.
struct SessionVideoStitchedCut {
    QString sourcePath;
    qint64 sourceStartMs = 0;
    qint64 sourceEndMs = 0;
    qint64 outputStartMs = 0;
    qint64 telemetryStartMs = 0; // session time shown at the cut's first frame
    QString groupKey;
    SessionVideoExportPicture picture;

    qint64 outputEndMs() const { return outputStartMs + sourceEndMs - sourceStartMs; }
    bool operator==(const SessionVideoStitchedCut &) const = default;
};

// True when every cut comes from the group (also for no cuts).
bool stitchedCutsAllFrom(const QList<SessionVideoStitchedCut> &cuts, const QString &groupKey);

} // namespace quintrel
