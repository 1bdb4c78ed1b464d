/*
 * Checks how the intro title's length is read from a layout, and how a yes, no or absent choice
 * turns a widget list into a new list plus an outcome. The choice never edits the list it is
 * given, so one hidden list can serve several calls.
 */
#include "quintrel_core/features/video_overlay/domain/intro_title_timeline.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

SessionVideoLayoutWidget introElement(int seconds, bool visible)
{
    SessionVideoLayoutWidget widget(OverlayWidgetType::introTitle, OverlayFormulaPlacement {});
    widget.introTitleConfig.durationSeconds = seconds;
    widget.visible = visible;
    return widget;
}

TEST(IntroTitleTimelineTest, DurationsComeFromTheFirstIntroTitle)
{
    // Seconds are held to the range 1 to 15 before conversion, so -3 and 0 give 1000 ms and 40
    // gives 15000 ms.
    for (const auto &[seconds, ms] : {std::pair {0, 1000}, {15, 15000}, {40, 15000}, {-3, 1000}})
        EXPECT_EQ(introTitleDurationMs(introElement(seconds, true).introTitleConfig), ms) << seconds;

    SessionVideoLayoutDocument layout(QStringLiteral("a"));
    EXPECT_FALSE(layoutHasVisibleIntroTitle(layout));
    EXPECT_EQ(layoutIntroTitleSeconds(layout), std::nullopt);
    layout.widgets = {introElement(3, false), introElement(8, true)};
    // The two reads differ on purpose here: the bake window skips the hidden 3 second title and
    // uses the visible 8, while the seconds come from the first title, hidden or not.
    EXPECT_EQ(introTimelineBakeWindowMs(layout), 8000);
    EXPECT_EQ(layoutIntroTitleSeconds(layout), 3);
}

TEST(IntroTitleTimelineTest, ChoicesShowHideOrInsertTheTitle)
{
    const QList<SessionVideoLayoutWidget> hidden {introElement(5, false), introElement(6, false)};
    // Showing affects the first title alone, whereas hiding, further down, clears all of them.
    const auto [shown, shownList] = applyIntroTitleChoice(hidden, true);
    EXPECT_EQ(shown, IntroTitleChoiceOutcome::shown);
    EXPECT_TRUE(shownList[0].visible);
    EXPECT_FALSE(shownList[1].visible);
    EXPECT_FALSE(hidden[0].visible);
    EXPECT_EQ(applyIntroTitleChoice(shownList, true).first, IntroTitleChoiceOutcome::unchanged);
    EXPECT_EQ(applyIntroTitleChoice(hidden, false).first, IntroTitleChoiceOutcome::unchanged);
    EXPECT_EQ(applyIntroTitleChoice(hidden, std::nullopt).first, IntroTitleChoiceOutcome::unchanged);

    const auto [hiding, hiddenList] = applyIntroTitleChoice({introElement(5, true), introElement(6, true)}, false);
    EXPECT_EQ(hiding, IntroTitleChoiceOutcome::hidden);
    EXPECT_FALSE(hiddenList[0].visible || hiddenList[1].visible);

    const auto [inserted, intoEmpty] = applyIntroTitleChoice({}, true);
    EXPECT_EQ(inserted, IntroTitleChoiceOutcome::inserted);
    ASSERT_EQ(intoEmpty.size(), 1);
    EXPECT_EQ(intoEmpty[0].zIndex, 1);
    EXPECT_EQ(intoEmpty[0].placement, OverlayWidgetPlacement(OverlayBoundsPlacement {0.271, 0.289, 0.458, 0.296}));

    const auto panelsAt = [](std::initializer_list<qint64> zs) {
        QList<SessionVideoLayoutWidget> panels;
        for (const qint64 z : zs) {
            SessionVideoLayoutWidget panel(OverlayWidgetType::panel, OverlayFormulaPlacement {});
            panel.zIndex = z;
            panels.append(panel);
        }
        return panels;
    };
    // A new title goes one above the highest zIndex, so 5 gives 6. The highest may be negative: -3
    // gives -2, not 1 as in an empty list.
    EXPECT_EQ(applyIntroTitleChoice(panelsAt({0, 3, 5}), true).second.back().zIndex, 6);
    EXPECT_EQ(applyIntroTitleChoice(panelsAt({-5, -3}), true).second.back().zIndex, -2);
}

} // namespace
} // namespace quintrel
