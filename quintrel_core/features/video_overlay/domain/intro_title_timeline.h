#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"

#include <QtCore/QList>

#include <optional>
#include <utility>

namespace quintrel {

enum class IntroTitleChoiceOutcome { unchanged, hidden, shown, inserted };

// 1 to 15 seconds, in ms.
qint64 introTitleDurationMs(const IntroTitleOverlayConfig &config);
// The duration of the first visible intro title; none without one.
std::optional<qint64> introTitleDurationMsIn(const QList<SessionVideoLayoutWidget> &widgets);
// How long an export draws the intro title from its start.
std::optional<qint64> introTimelineBakeWindowMs(const SessionVideoLayoutDocument &layout);
bool layoutHasVisibleIntroTitle(const SessionVideoLayoutDocument &layout);
// Seconds of the first intro title, visible or not.
std::optional<int> layoutIntroTitleSeconds(const SessionVideoLayoutDocument &layout);

// Applies an export's choice to start with an intro title (none: keep the layout as it is).
// The input list is never changed.
std::pair<IntroTitleChoiceOutcome, QList<SessionVideoLayoutWidget>> applyIntroTitleChoice(
    const QList<SessionVideoLayoutWidget> &widgets, std::optional<bool> choice);

} // namespace quintrel
