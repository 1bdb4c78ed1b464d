/*
 * Reads intro title lengths out of a layout and applies an export's choice to show or hide the
 * title. The duration lookups go through introTitleDurationMs and so share one clamp, and the bake
 * window and the visibility test rest on the same search, so they agree. applyIntroTitleChoice
 * hands back a list together with an outcome that tells what was done to it.
 */
#include "quintrel_core/features/video_overlay/domain/intro_title_timeline.h"

#include <algorithm>

namespace quintrel {

qint64 introTitleDurationMs(const IntroTitleOverlayConfig &config)
{
    // 20 configured seconds become 15, then 15000 ms; the value is widened to qint64 before the
    // multiplication.
    return qint64(std::clamp(config.durationSeconds, IntroTitleOverlayConfig::kMinDurationSeconds,
               IntroTitleOverlayConfig::kMaxDurationSeconds))
        * 1000;
}

std::optional<qint64> introTitleDurationMsIn(const QList<SessionVideoLayoutWidget> &widgets)
{
    for (const SessionVideoLayoutWidget &widget : widgets) {
        // A hidden intro title is skipped, so a visible one later in the list still counts.
        if (widget.type == OverlayWidgetType::introTitle && widget.visible)
            return introTitleDurationMs(widget.introTitleConfig);
    }
    return std::nullopt;
}

std::optional<qint64> introTimelineBakeWindowMs(const SessionVideoLayoutDocument &layout)
{
    return introTitleDurationMsIn(layout.widgets);
}

bool layoutHasVisibleIntroTitle(const SessionVideoLayoutDocument &layout)
{
    return introTimelineBakeWindowMs(layout).has_value();
}

std::optional<int> layoutIntroTitleSeconds(const SessionVideoLayoutDocument &layout)
{
    for (const SessionVideoLayoutWidget &widget : layout.widgets) {
        if (widget.type == OverlayWidgetType::introTitle)
            return int(introTitleDurationMs(widget.introTitleConfig) / 1000);
    }
    return std::nullopt;
}

std::pair<IntroTitleChoiceOutcome, QList<SessionVideoLayoutWidget>> applyIntroTitleChoice(
    const QList<SessionVideoLayoutWidget> &widgets, std::optional<bool> choice)
{
    auto isIntro = [](const SessionVideoLayoutWidget &w) { return w.type == OverlayWidgetType::introTitle; };
    if (!choice)
        return {IntroTitleChoiceOutcome::unchanged, widgets};
    if (*choice) {
        const auto first = std::find_if(widgets.begin(), widgets.end(), isIntro);
        if (first == widgets.end()) {
            // above every element, also when all of them lie below zero
            qint64 top = widgets.isEmpty() ? 0 : widgets.front().zIndex;
            for (const SessionVideoLayoutWidget &w : widgets)
                top = std::max(top, w.zIndex);
            SessionVideoLayoutWidget intro(
                OverlayWidgetType::introTitle, OverlayBoundsPlacement {0.271, 0.289, 0.458, 0.296});
            // Because top starts from the first element's level and not from 0, levels -5 and -3
            // give -2 here.
            intro.zIndex = widgets.isEmpty() ? 1 : top + 1;
            QList<SessionVideoLayoutWidget> next = widgets;
            next.append(intro);
            return {IntroTitleChoiceOutcome::inserted, next};
        }
        // The first intro title alone decides here; later ones are left as they are.
        if (first->visible)
            return {IntroTitleChoiceOutcome::unchanged, widgets};
        QList<SessionVideoLayoutWidget> next = widgets;
        const auto index = std::distance(widgets.begin(), first);
        next[index] = next[index].copyWith({.visible = true});
        return {IntroTitleChoiceOutcome::shown, next};
    }
    if (std::none_of(widgets.begin(), widgets.end(), [&](const auto &w) { return isIntro(w) && w.visible; }))
        return {IntroTitleChoiceOutcome::unchanged, widgets};
    QList<SessionVideoLayoutWidget> next = widgets;
    // Every intro title is hidden, since a single one left visible would still be found by
    // introTitleDurationMsIn.
    for (SessionVideoLayoutWidget &w : next) {
        if (isIntro(w))
            w = w.copyWith({.visible = false});
    }
    return {IntroTitleChoiceOutcome::hidden, next};
}

} // namespace quintrel
