#pragma once

#include <QtCore/QString>

namespace quintrel {

// Logs what happened to the motion rows of one GPS load through the given logger scope:
// a debug line when rows were dropped, a warning when the motion file was unreadable.
void logGpsStreamMotionJoin(int droppedMotionRows, int joinedMotionRows, const QString &scope, bool motionUnreadable);

} // namespace quintrel
