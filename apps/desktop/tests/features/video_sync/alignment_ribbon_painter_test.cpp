/*
 * Tests the alignment ribbon's arithmetic, its repaint decision and the pixels it leaves, along
 * with the audio envelope it draws from. Painter fields are set directly, then a level is asked
 * for, two painters are compared, or the ribbon is painted into an image whose pixels are read
 * back. The cursor time stands at the middle of the canvas and zoom is milliseconds per pixel,
 * which is how the expected columns are worked out. Envelopes are shared, read-only objects, so
 * tests replace them and do not edit them.
 */
#include "apps/desktop/features/video_sync/presentation/alignment_ribbon_painter.h"
#include "apps/desktop/features/video_sync/presentation/session_video_alignment_audio_envelope.h"

#include "quintrel_core/features/session_audio/data/recording_loudness_envelope.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Builds an envelope of equal 0.5 levels without pitch, running from startMs to startMs + binMs *
// count. The requested end is where the asked range stopped, which may lie beyond the last bin.
std::shared_ptr<const SessionVideoAlignmentAudioEnvelope> flatEnvelope(int startMs, int binMs, int count,
                                                                       std::optional<int> requestedEndMs = {})
{
    return std::make_shared<const SessionVideoAlignmentAudioEnvelope>(
        QStringLiteral("clip"), startMs, binMs, std::vector<float>(size_t(count), 0.5f), std::vector<float> {},
        requestedEndMs);
}

TEST(AlignmentRibbonPainter, RulerStepIsTheFirstRoundStepCovering56Pixels)
{
    const struct {
        // The step must span at least 56 * zoom milliseconds. Zoom 40 needs 2240 and gets 5000;
        // 2000 needs 112000 and gets 120000; 64285 needs 3599960, just inside one hour; 100000
        // needs 5600000 and goes on to two hours.
        double zoom;
        qint64 step;
    } cases[] = {{2, 1000}, {8, 1000}, {40, 5000}, {2000, 120000}, {64285, 3600000}, {100000, 7200000}};
    for (const auto &c : cases)
        EXPECT_EQ(AlignmentRibbonPainter::rulerStepMs(c.zoom), c.step) << c.zoom;
}

TEST(AlignmentRibbonPainter, RulerLabelsReadMinutesOrHours)
{
    EXPECT_EQ(AlignmentRibbonPainter::rulerLabel(0), QStringLiteral("0:00"));
    EXPECT_EQ(AlignmentRibbonPainter::rulerLabel(90000), QStringLiteral("1:30"));
    // The sign stands once, before the whole label, and the seconds keep two digits.
    EXPECT_EQ(AlignmentRibbonPainter::rulerLabel(-10000), QStringLiteral("-0:10"));
    // 3723 s is 3600 + 120 + 3, and from an hour on the minutes are padded to two digits too.
    EXPECT_EQ(AlignmentRibbonPainter::rulerLabel(3723000), QStringLiteral("1:02:03"));
}

TEST(AlignmentRibbonPainter, TraceValuesInterpolateInsideThePointsOnly)
{
    // The two points at 2000 make a jump from 30 to 50, a segment of no length that cannot be
    // interpolated across. Halfway through the first segment, 1500 gives (10 + 30) / 2 = 20.
    const std::vector<SessionVideoAlignmentPoint> points {{1000, 10}, {2000, 30}, {2000, 50}, {3000, 20}};
    EXPECT_EQ(AlignmentRibbonPainter::pointValueAt(points, 1000), 10.0);
    EXPECT_EQ(AlignmentRibbonPainter::pointValueAt(points, 1500), 20.0);
    // A repeated time gives the first point at it when hit exactly.
    EXPECT_EQ(AlignmentRibbonPainter::pointValueAt(points, 2000), 30.0);
    EXPECT_EQ(AlignmentRibbonPainter::pointValueAt(points, 3000), 20.0);
    // One millisecond outside the points already gives no value: the ends are not extended, and an
    // empty list has no inside.
    EXPECT_EQ(AlignmentRibbonPainter::pointValueAt(points, 999), std::nullopt);
    EXPECT_EQ(AlignmentRibbonPainter::pointValueAt(points, 3001), std::nullopt);
    EXPECT_EQ(AlignmentRibbonPainter::pointValueAt({}, 0), std::nullopt);
}

TEST(AlignmentRibbonPainter, ClipEnvelopeGivesWayToTheOverviewPastTwoBinsAPixel)
{
    AlignmentRibbonPainter painter;
    // 400 bins of 25 ms cover 0 to 10000 ms. The overview below covers just 0 to 400 ms, and its
    // largest level is 1.0, so its values come back unscaled.
    painter.clipEnvelope = flatEnvelope(0, 25, 400);
    painter.overviewEnvelope = std::make_shared<const SessionVideoAlignmentAudioEnvelope>(
        QStringLiteral("rec"), 0, 100, std::vector<float> {0.25f, 1.0f, 0.5f, 0.0f});

    // Exactly two 25 ms bins fit a pixel at zoom 50, and the limit itself still counts as usable.
    painter.zoom = 50;
    EXPECT_TRUE(AlignmentRibbonPainter::clipEnvelopeUsable(painter.clipEnvelope.get(), painter.zoom));
    EXPECT_EQ(painter.mediaLevelAt(30), 1.0); // 0.5 of a largest 0.5
    // Outside the clip's bins the overview answers: the largest of the bins a column covers.
    EXPECT_EQ(painter.mediaLevelAt(-150), std::nullopt);
    // 10000 is the first time past the clip's last bin, and it is past the overview's end as well,
    // so neither has a level.
    EXPECT_EQ(painter.mediaLevelAt(10000), std::nullopt);

    painter.zoom = 50.5;
    EXPECT_FALSE(AlignmentRibbonPainter::clipEnvelopeUsable(painter.clipEnvelope.get(), painter.zoom));
    EXPECT_EQ(painter.mediaLevelAt(30), 0.25); // one overview bin: span max(1, 101/100)
    // The span is now 200 / 100 = 2 bins, so the column at 30 covers 0.25 and 1.0 and takes the
    // larger.
    painter.zoom = 100;
    EXPECT_EQ(painter.mediaLevelAt(30), 1.0); // two bins per column

    // With the overview gone there is no return to the clip envelope, which is too fine at this
    // zoom.
    painter.overviewEnvelope.reset();
    EXPECT_EQ(painter.mediaLevelAt(30), std::nullopt);
}

TEST(AlignmentRibbonPainter, EnvelopeWithoutLevelsOrBinWidthDrawsNothing)
{
    const SessionVideoAlignmentAudioEnvelope silent(QStringLiteral("a"), 0, 25, std::vector<float>(8, 0.0f));
    // Levels are divided by the maximum, so an envelope of zeros reports 1.0 and its levels stay
    // at 0 instead of becoming 0 / 0.
    EXPECT_EQ(silent.maxAmplitude(), 1.0);
    EXPECT_FALSE(silent.hasPitch());
    // A zero bin width would divide by zero on every column.
    AlignmentRibbonPainter painter;
    painter.zoom = 2;
    painter.clipEnvelope = std::make_shared<const SessionVideoAlignmentAudioEnvelope>(
        QStringLiteral("b"), 0, 0, std::vector<float>(8, 1.0f));
    // The same envelope goes in both places, so the fallback meets the zero bin width too.
    painter.overviewEnvelope = painter.clipEnvelope;
    EXPECT_EQ(painter.mediaLevelAt(0), std::nullopt);
    QImage image(300, 170, QImage::Format_ARGB32_Premultiplied);
    QPainter canvas(&image);
    // Nothing is compared after this: the check is that painting gets through such envelopes at
    // all.
    painter.paint(canvas, QSizeF(300, 170));
}

TEST(SessionVideoAlignmentAudioEnvelope, CoversKeepsTenSecondsOfMarginUnlessTheFileEnds)
{
    // 4800 bins of 25 ms end exactly at the requested 120000, so the file may go on. A position
    // then needs 10 s of audio on both sides, which leaves 10000 to 110000, both ends included.
    const auto full = flatEnvelope(0, 25, 4800, 120000); // 120 s as asked
    EXPECT_FALSE(full->reachesFileEnd());
    EXPECT_FALSE(full->covers(5000));
    EXPECT_FALSE(full->covers(9999));
    EXPECT_TRUE(full->covers(10000));
    EXPECT_TRUE(full->covers(110000));
    EXPECT_FALSE(full->covers(110001));

    // The bins end at 179000. A shortfall of 1 s is not enough to conclude that the file ended.
    const auto shortByASecond = flatEnvelope(60000, 25, 4760, 180000); // 119 s of 120 s
    EXPECT_FALSE(shortByASecond->reachesFileEnd());
    // The bins end at 110000, 70 s short, which does count as the file's end. No later audio could
    // be loaded, so the margin after the position is dropped, while the one at the front still
    // asks for 60000 + 10000.
    const auto endsInside = flatEnvelope(60000, 25, 2000, 180000); // 50 s of 120 s
    EXPECT_TRUE(endsInside->reachesFileEnd());
    EXPECT_FALSE(endsInside->covers(69999));
    EXPECT_TRUE(endsInside->covers(500000));
}

TEST(SessionVideoAlignmentAudioEnvelope, RecordingLoudnessMapsSixtyDecibelsOntoTheStrip)
{
    RecordingLoudnessEnvelope recording;
    recording.binMs = 100;
    // A level becomes (dB + 60) / 60, held between 0 and 1: -30 gives 0.5, -60 and below give 0,
    // and 0 and above give 1.
    recording.levels = {-30.0f, -100.0f, -60.0f, 0.0f, 6.0f};
    const auto envelope = SessionVideoAlignmentAudioEnvelope::fromRecordingLoudness(recording, QStringLiteral("rec-1"));
    EXPECT_EQ(envelope.id(), QStringLiteral("rec-1"));
    EXPECT_EQ(envelope.startMs(), 0);
    EXPECT_EQ(envelope.binMs(), 100);
    EXPECT_EQ(envelope.levels(), (std::vector<float> {0.5f, 0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(envelope.pitch().empty());
    EXPECT_EQ(envelope.requestedEndMs(), std::nullopt);
}

TEST(AlignmentRibbonPainter, RepaintsOnIdentityOfEnvelopesAndTracesNotOnMaxima)
{
    AlignmentRibbonPainter before;
    before.clipEnvelope = flatEnvelope(0, 25, 10);
    before.speedPoints = std::make_shared<const std::vector<SessionVideoAlignmentPoint>>();
    AlignmentRibbonPainter after = before;
    EXPECT_FALSE(after.shouldRepaint(before));
    // The speed maximum, slate times and lap starts are not part of the comparison, so a change to
    // these alone asks for no repaint.
    after.speedMax = 300;
    after.slateTimesMs = {1000};
    after.lapStartsMs = {5000};
    EXPECT_FALSE(after.shouldRepaint(before));

    // Equal contents in a new object still count as a change: the pointers are compared, which
    // costs the same however many bins there are.
    AlignmentRibbonPainter sameValues = before;
    sameValues.clipEnvelope = flatEnvelope(0, 25, 10);
    EXPECT_TRUE(sameValues.shouldRepaint(before));
    AlignmentRibbonPainter moved = before;
    moved.cursorMs = 33;
    EXPECT_TRUE(moved.shouldRepaint(before));
    AlignmentRibbonPainter highlighted = before;
    highlighted.highlightedBand = SessionVideoAlignmentBand::video;
    EXPECT_TRUE(highlighted.shouldRepaint(before));
}

TEST(AlignmentRibbonPainter, StripNamesStandAtTheReadingStartRevsOppositeAndSignedTimesReadLeftToRight)
{
    // The columns where a band of the canvas leaves ink, painted once left to right and once right
    // to left; the telemetry strip's traces stay out of the label rows.
    const auto inked = [](Qt::LayoutDirection direction, int top, int bottom) {
        AlignmentRibbonPainter painter;
        painter.zoom = 10; // 1 s is 100 px
        painter.cursorMs = 0;
        painter.direction = direction;
        // Arabic names are right-to-left text by themselves, so their place has to come from the
        // given direction and not from the letters.
        painter.labels.media = QStringLiteral("الفيديو");
        painter.labels.clipAudio = QStringLiteral("صوت المقطع");
        painter.labels.telemetry = QStringLiteral("القياس");
        painter.labels.speed = QStringLiteral("السرعة");
        painter.labels.revs = QStringLiteral("الدورات");
        // A flat line from -100 s to 100 s reaches well past the 4 s that 400 px show, so the revs
        // have data across the whole strip.
        painter.revsPoints = std::make_shared<const std::vector<SessionVideoAlignmentPoint>>(
            std::vector<SessionVideoAlignmentPoint> {{-100000, 1000}, {100000, 1000}});
        // Labels and revs are white and the other colours set here black, so bright pixels in the
        // rows examined can be read as text.
        painter.colors.label = Qt::white;
        painter.colors.revs = Qt::white;
        painter.colors.trace = Qt::black;
        painter.colors.stripFill = Qt::black;
        painter.colors.stripBorder = Qt::black;
        painter.colors.active = Qt::black;
        painter.colors.tick = Qt::black;
        QImage image(400, 170, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, and leftovers could be taken for ink.
        image.fill(Qt::black);
        {
            // The inner scope ends the painter before the image is read.
            QPainter canvas(&image);
            canvas.setLayoutDirection(direction);
            painter.paint(canvas, QSizeF(400, 170));
        }
        QList<int> columns;
        for (int x = 0; x < image.width(); ++x)
            for (int y = top; y < bottom; ++y)
                if (image.pixelColor(x, y).lightness() > 128) {
                    // A column is added once, at its first bright pixel, and columns are visited
                    // from left to right. The front of the list is therefore the leftmost ink and
                    // the back the rightmost.
                    columns.append(x);
                    break;
                }
        return columns;
    };
    const int mediaTop = 48; // the media strip's top
    const int telemetryTop = 112;
    // Rows 51 to 63, near the top of the media strip, where its name stands.
    const QList<int> leftToRight = inked(Qt::LeftToRight, mediaTop + 3, mediaTop + 16);
    const QList<int> rightToLeft = inked(Qt::RightToLeft, mediaTop + 3, mediaTop + 16);
    ASSERT_FALSE(leftToRight.isEmpty());
    ASSERT_FALSE(rightToLeft.isEmpty());
    EXPECT_LT(leftToRight.front(), 12) << "left to right: the name at the left corner";
    EXPECT_LT(leftToRight.back(), 200);
    EXPECT_GT(rightToLeft.back(), 400 - 12) << "right to left: the name at the right corner";
    EXPECT_GT(rightToLeft.front(), 200);
    // The telemetry strip holds its name and the revs label at opposite corners, swapped together.
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        const QList<int> telemetry = inked(direction, telemetryTop + 3, telemetryTop + 14);
        ASSERT_FALSE(telemetry.isEmpty()) << direction;
        EXPECT_LT(telemetry.front(), 12) << direction;
        EXPECT_GT(telemetry.back(), 400 - 12) << direction;
    }
    // The ruler's times ("-0:02", "-0:01", "0:00" ...) leave the same ink either way: a minus
    // that moved behind its digits would not. Only the ruler's name moves.
    const QList<int> rulerLeftToRight = inked(Qt::LeftToRight, 18, 30);
    const QList<int> rulerRightToLeft = inked(Qt::RightToLeft, 18, 30);
    EXPECT_EQ(rulerLeftToRight, rulerRightToLeft);
}

TEST(AlignmentRibbonPainter, SlateMarksOfTheAutomaticOffsetStandAboveTheTelemetryMarks)
{
    // With offset and automatic offset equal, the slate falls in the same column on both strips:
    // 200 + (11000 - 10000) / 10 = 300.
    AlignmentRibbonPainter painter;
    painter.zoom = 10;
    painter.cursorMs = 10000;
    painter.offsetMs = 2500;
    painter.autoOffsetMs = 2500;
    painter.slateTimesMs = {11000}; // 100 px right of the centre
    painter.colors.slate = QColor(255, 160, 0);
    painter.colors.stripFill = Qt::black;
    painter.colors.stripBorder = Qt::black;
    painter.colors.active = Qt::white;
    QImage image(400, 170, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter canvas(&image);
        painter.paint(canvas, QSizeF(400, 170));
    }
    // Row 85 lies in the media strip and row 150 in the telemetry strip. The dark pixel checked at
    // column 280 shows that the mark is narrow and the strip itself is not lit.
    const QColor media = image.pixelColor(300, 85);
    const QColor telemetry = image.pixelColor(300, 150);
    EXPECT_GT(media.red(), 200);
    EXPECT_GT(telemetry.red(), 200);
    EXPECT_LT(image.pixelColor(280, 85).red(), 50);

    // Under another offset the media mark moves by the difference.
    painter.offsetMs = 2000;
    // Clears the first painting, whose mark at column 300 would otherwise still be there. The new
    // one belongs at 300 + (2500 - 2000) / 10 = 350.
    image.fill(Qt::black);
    {
        QPainter canvas(&image);
        painter.paint(canvas, QSizeF(400, 170));
    }
    EXPECT_LT(image.pixelColor(300, 85).red(), 50);
    EXPECT_GT(image.pixelColor(350, 85).red(), 200);
}

} // namespace
} // namespace quintrel
