#pragma once

namespace quintrel {

// Status of one sector in the sector overlay.
enum class SessionVideoSectorStatus { pending, allTimeBest, sessionBest, offTarget };

} // namespace quintrel
