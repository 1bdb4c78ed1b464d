#pragma once

#include <QtCore/QString>

namespace quintrel {

// The unit of a RaceChrono archive channel by its base id (position and instance bits
// ignored); empty when unknown.
QString raceChronoChannelUnit(qint64 channelId);

} // namespace quintrel
