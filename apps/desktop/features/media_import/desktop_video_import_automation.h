#pragma once

// Automated runs of the real program (the automation answer of the video file panel set):
// "Add video files…" is pressed for the first listed session, and the caller hears when the
// queued import has left the queue. Without the answer nothing happens.

#include "quintrel_core/platform/subscription.h"

#include <functional>

namespace quintrel {

class DesktopImportedSessionsPage;
class DesktopSessionImport;

void automateAddVideoFiles(DesktopImportedSessionsPage &page);
// onFinished runs on the loop turn after the first outcome.
[[nodiscard]] Subscription watchAutomatedVideoImport(DesktopSessionImport &queue, std::function<void()> onFinished);

} // namespace quintrel
