#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <memory>

namespace quintrel {

// A composite of several sessions cannot feed the chase map or the sector card, and a framing
// chosen for one session's camera does not fit the others: both are undone. Answers the very
// layout given when nothing needs changing.
std::shared_ptr<const SessionVideoLayoutDocument>
dayOptimalLayoutFor(const std::shared_ptr<const SessionVideoLayoutDocument> &layout);

} // namespace quintrel
