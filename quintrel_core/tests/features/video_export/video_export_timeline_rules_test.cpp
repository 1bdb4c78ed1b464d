/*
 * Checks two sets of export rules: how a file name is built from a session id and a target, and
 * how a layout answers questions about mirroring and corner display. The name checks run as a
 * table through one call, while the layout checks change one document step by step, so their order
 * matters.
 */
#include "quintrel_core/features/video_export/domain/video_export_timeline_rules.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(VideoExportTimelineRulesTest, FileNamesFollowTheSessionAndTheTarget)
{
    SessionVideoExportTarget lapWithoutNumber;
    lapWithoutNumber.type = SessionVideoExportTargetType::lap;
    SessionVideoExportTarget timedLaps;
    timedLaps.includeInAndOutLaps = false;
    SessionVideoExportTarget ranged;
    ranged.lapRange = SessionVideoExportLapRange::_validated(3, 5, 100, 900);
    ranged.includeInAndOutLaps = false; // the range decides the name
    SessionVideoExportTarget optimal;
    optimal.type = SessionVideoExportTargetType::optimalLap;
    const QString eighty(80, QChar(u'a'));

    struct Case {
        QString sessionId;
        SessionVideoExportTarget target;
        bool dayOptimal;
        QString name;
    };
    const Case cases[] = {
        {QStringLiteral("  Day 2 \u2013 run #3 "), {}, false, QStringLiteral("quintrel-Day_2_run_3.mp4")},
        {QStringLiteral("***"), {}, false, QStringLiteral("quintrel-session.mp4")},
        {QStringLiteral("a__b..c-d"), {}, false, QStringLiteral("quintrel-a_b..c-d.mp4")},
        {eighty, {}, false, QStringLiteral("quintrel-") + QString(64, QChar(u'a')) + QStringLiteral(".mp4")},
        {QStringLiteral("s"), lapWithoutNumber, false, QStringLiteral("quintrel-s-lap-0.mp4")},
        {QStringLiteral("s"), timedLaps, false, QStringLiteral("quintrel-s-timed-laps.mp4")},
        {QStringLiteral("s"), ranged, false, QStringLiteral("quintrel-s-laps-3-5.mp4")},
        {QStringLiteral("s"), optimal, false, QStringLiteral("quintrel-s-optimal-lap.mp4")},
        {QStringLiteral("s"), optimal, true, QStringLiteral("quintrel-s-day-optimal-lap.mp4")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sessionId.toStdString());
        EXPECT_EQ(videoExportFileName(c.sessionId, c.target, c.dayOptimal), c.name);
    }
}

TEST(VideoExportTimelineRulesTest, TheLayoutMirrorsAgainstTheClipItNamesAndCornersNeedAVisibleElement)
{
    SessionVideoSegment front;
    front.sourceId = QStringLiteral("front");
    front.mirrorImage = true;
    SessionVideoLayoutDocument layout(QStringLiteral("l"));
    layout.mainCameraSourceId = QStringLiteral("front");
    // The clip's own mirror flag and the layout's flag cancel out: one set gives true, both set
    // give false. With no matching clip the answer is false even though the layout's flag is still
    // set.
    EXPECT_TRUE(layoutOwnBackgroundMirror(layout, {front}));
    layout.mainCameraMirrorImage = true;
    EXPECT_FALSE(layoutOwnBackgroundMirror(layout, {front}));
    layout.mainCameraSourceId = QStringLiteral("rear"); // no such clip
    EXPECT_FALSE(layoutOwnBackgroundMirror(layout, {front}));

    EXPECT_FALSE(layoutShowsCurrentCorner(layout));
    SessionVideoLayoutWidget corner(OverlayWidgetType::currentCorner, OverlayFormulaPlacement{});
    corner.visible = false;
    layout.widgets = {corner};
    EXPECT_FALSE(layoutShowsCurrentCorner(layout));
    layout.widgets[0].visible = true;
    EXPECT_TRUE(layoutShowsCurrentCorner(layout));
}

} // namespace
} // namespace quintrel
