/*
 * Covers the desktop video page from its input to its way out. Linked segments are first turned
 * into clips on a shared session timeline, and positions are formatted as text that keeps its
 * direction. The last test then builds a whole page in Arabic on files that do not exist, waits
 * for it to report the unavailable stage, and leaves it through the back button.
 */
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/features/video/presentation/desktop_session_video_page.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/media/video_media_resource_arbiter.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace quintrel;

namespace quintrel::testing {

TEST(DesktopSessionVideoPage, ClipsAreTheLinkedFilesWithAnAbsolutePathPlacedOnTheSessionTimeline)
{
    const auto segment = [](QString path, QString group, qint64 chapter, qint64 start) {
        SessionVideoSegment s;
        s.localPath = path;
        s.groupId = group;
        s.chapterIndex = chapter;
        s.sessionStartMs = start;
        s.sessionEndMs = start + 1000;
        s.syncOffsetMs = 40;
        return s;
    };
    // The relative and the empty path are dropped, which leaves three clips. They are not sorted
    // by start: c begins first, at 3000, and still comes last.
    const auto clips = desktopSessionVideoClips({segment("/v/a1.mp4", "a", 1, 5000), segment("/v/a2.mp4", "a", 2, 6000),
                                                 segment("relative.mp4", "b", 1, 1000), segment("", "b", 1, 1000),
                                                 segment("/v/c1.mp4", "c", 1, 3000)});
    ASSERT_EQ(clips.size(), 3);
    EXPECT_EQ(clips[1].path, "/v/a2.mp4");
    EXPECT_EQ(clips[1].chapterIndex, 2);
    // Chapter 2 starts at 6000 itself but carries the start of its group, taken from chapter 1.
    EXPECT_EQ(clips[1].groupStartMs, 5000);
    EXPECT_EQ(clips[1].syncOffsetMs, 40);
    EXPECT_EQ(clips[2].groupStartMs, 3000);
    for (const auto &clip : clips)
        EXPECT_EQ(clip.timelineStartMs, 3000); // the relative file names nothing and places nothing
    EXPECT_TRUE(desktopSessionVideoClips({segment("clip.mp4", "a", 1, 0)}).isEmpty());
}

TEST(DesktopSessionVideoPage, PositionsReadAsMinutesSecondsAndTenthsLeftToRight)
{
    // U+2066 opens a left-to-right isolate and U+2069 closes it, so the two times keep their order
    // inside right-to-left text.
    const QString isolate = QString(QChar(0x2066));
    // 65'349 ms is 1 min 5 s and 3 tenths; the total length is shown without tenths.
    EXPECT_EQ(DesktopSessionVideoPage::positionText(65'349, 240'000), isolate + "1:05.3 / 4:00" + QChar(0x2069));
    // A position slightly before the start reads as zero, without a minus sign.
    EXPECT_EQ(DesktopSessionVideoPage::positionText(-20, 0), isolate + "0:00.0 / 0:00" + QChar(0x2069));
}

TEST(DesktopSessionVideoPage, ControlsRunRightToLeftInArabicAndAnUnreadableStageSaysSo)
{
    // The page is given pointers to these services, so they are declared before it and outlive it.
    QtTimerService timers;
    SystemClock clock;
    DesktopVideoPlayers players(timers, QStringLiteral("null"), QStringLiteral("null"));
    FifoVideoMediaResourceArbiter arbiter;
    LocalizationService localization;
    localization.setLocale(AppLocale{"ar", {}, {}});
    SessionRecordingSummary session;
    session.id = "s1";
    SessionVideoClip stage;
    stage.path = "/nowhere/stage.mp4";
    stage.groupId = "a";
    SessionVideoClip tile = stage;
    tile.path = "/nowhere/tile.mp4";
    tile.groupId = "b";
    bool left = false;
    DesktopSessionVideoPage page({&players, &arbiter, &timers, &clock, &localization}, session, {stage, tile},
                                 [&] { left = true; });
    page.setLayoutDirection(Qt::RightToLeft);
    page.resize(900, 500);
    // Showing the page matters for the checks below: it applies the layout that sets the x
    // positions, and a child counts as visible only when its parents are.
    page.show();
    auto *back = page.findChild<QPushButton *>("desktop-session-video-back");
    auto *play = page.findChild<QPushButton *>("desktop-session-video-play");
    auto *position = page.findChild<QLabel *>("desktop-session-video-position");
    auto *status = page.findChild<QLabel *>("desktop-session-video-status");
    ASSERT_TRUE(back && play && position && status);
    ASSERT_TRUE(page.findChild<QWidget *>("desktop-session-video-tile-1"));
    const auto &l10n = localization.l10n();
    EXPECT_EQ(back->text(), l10n.back());
    EXPECT_EQ(play->text(), l10n.play());
    // Guards the comparison above, which would also hold if the Arabic texts had fallen back to
    // English.
    EXPECT_NE(l10n.play(), QStringLiteral("Play"));
    // Right to left: back at the right edge, then play, then the position.
    EXPECT_GT(back->x(), play->x());
    EXPECT_GT(play->x(), position->x());
    ASSERT_TRUE(waitUntil([&] { return status->isVisible(); }));
    EXPECT_EQ(status->text(), l10n.sessionVideoUnavailable());
    EXPECT_FALSE(play->isEnabled());

    back->click();
    ASSERT_TRUE(waitUntil([&] { return left; }));
    // Checked as soon as the page has reported leaving, so its players have to be gone by then.
    EXPECT_EQ(players.live().count(), 0);
}

} // namespace quintrel::testing
