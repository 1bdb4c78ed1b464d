#pragma once

#include <QtCore/QString>

#include <cstdint>

namespace quintrel {

// English labels of the channel identifiers in RaceChrono archives.
struct RaceChronoChannelCatalog {
    // "Delta " for bit 31, the base channel's name (bits 0 to 14), the position (bits 15 to 19)
    // and the index (bits 20 to 25).
    static QString labelFor(std::uint32_t identifier);
};

} // namespace quintrel
