#pragma once

#include <QtCore/QString>

namespace quintrel {

// English labels of RaceChrono channel ids: the base channel (low 15 bits), a position on the
// car (bits 15 to 19), an instance number (bits 20 to 25) and a delta flag (the sign bit).
namespace RaceChronoChannelCatalog {
QString labelFor(qint64 channelId);
// The unit of an extra channel by its base id; empty when unknown.
QString unitFor(qint64 channelId);
} // namespace RaceChronoChannelCatalog

} // namespace quintrel
