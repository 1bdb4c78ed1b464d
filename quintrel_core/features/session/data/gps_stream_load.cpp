#include "quintrel_core/features/session/data/gps_stream_load.h"

#include "quintrel_core/platform/log_bridge.h"

namespace quintrel {

void logGpsStreamMotionJoin(int droppedMotionRows, int joinedMotionRows, const QString &scope, bool motionUnreadable)
{
    if (droppedMotionRows > 0)
        logbridge::write(LogLevel::debug, scope,
                         QStringLiteral("Dropped motion rows that follow GPS rows missing from the file."),
                         Json{{"dropped_motion_rows", droppedMotionRows}, {"joined_motion_rows", joinedMotionRows}});
    if (motionUnreadable)
        logbridge::write(LogLevel::warning, scope,
                         QStringLiteral("Motion stream could not be read; serving the GPS rows without it."));
}

} // namespace quintrel
