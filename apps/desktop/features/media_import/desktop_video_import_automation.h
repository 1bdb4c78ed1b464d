#pragma once

// Automated runs of the real program (the automation answer of the video file panel set): the
// caller hears when the queued import has left the queue. Without the answer nothing happens.

#include "quintrel_core/platform/subscription.h"

#include <functional>

namespace quintrel {

class DesktopSessionImport;

// onFinished runs on the loop turn after the first outcome.
[[nodiscard]] Subscription watchAutomatedVideoImport(DesktopSessionImport &queue, std::function<void()> onFinished);

} // namespace quintrel
