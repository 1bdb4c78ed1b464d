/*
 * Checks the plain functions behind the match picker: the geometry for a screen, the sets of
 * ticked rows, the rows folded away as unlikely, and the coverage strip. They take values and
 * return values, so no dialog is built here. Ticks and folds are indexes into the list of matches
 * passed in, which ties each expected set to the order of that list.
 */
#include "apps/desktop/features/media_import/presentation/desktop_match_picker_layout.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The folder is the same for each match built here, so the file name alone decides whether two
// matches share footage.
VideoImportMatchPtr videoMatch(double confidence, const QString &file, qint64 overlapMs = 1000)
{
    auto match = std::make_shared<VideoImportMatch>();
    VideoImportSegment segment;
    segment.file.folder = QStringLiteral("100GOPRO");
    segment.file.name = file;
    match->segments = {segment};
    match->confidence = confidence;
    match->overlapMs = overlapMs;
    return match;
}

TEST(DesktopMatchPickerLayout, ChoosesPanesByScreenWidthAndTextScale)
{
    using L = DesktopPickerLayout;
    struct Case {
        QSize screen;
        double scale;
        bool video, audio;
        int videoRows, audioRows;
        L layout;
        int width, panes;
        bool switchBeside;
    };
    // The first two rows differ only in scale, so 1.25 alone turns side by side into stacked and
    // moves the switch away from the buttons.
    const Case cases[] = {
        {{1000, 1000}, 1.0, true, true, 2, 1, L::sideBySide, 920, 240, true},
        {{1000, 1000}, 1.25, true, true, 2, 1, L::stacked, 700, 425, false},
        {{2000, 1000}, 1.0, true, true, 20, 1, L::sideBySide, 960, 600, true}, // capped at 0.6 x height
        {{1000, 1000}, 1.0, false, true, 0, 3, L::single, 560, 296, false},
        {{1000, 1000}, 1.0, true, false, 1, 0, L::single, 560, 128, false},
        {{60, 200}, 0.5, true, true, 1, 1, L::stacked, 0, 200, false}, // scale never below 1, cap never below 200
    };
    for (const Case &c : cases) {
        DesktopPickerLayoutInput input {c.screen, c.scale, c.videoRows, c.audioRows, c.video, c.audio, true};
        const DesktopPickerGeometry g = desktopPickerGeometry(input);
        EXPECT_EQ(g.layout, c.layout) << c.screen.width() << " " << c.scale;
        EXPECT_EQ(g.dialogWidth, c.width) << c.screen.width() << " " << c.scale;
        EXPECT_EQ(g.panesHeight, c.panes) << c.screen.width() << " " << c.scale;
        EXPECT_EQ(g.switchBesideButtons, c.switchBeside) << c.screen.width() << " " << c.scale;
    }
    // The input takes the row counts before the two flags, the reverse of Case. With 425 for the
    // panes the audio pane may have at most int(191.25) = 191, and the video pane takes the rest.
    const auto stacked = desktopPickerGeometry({{1000, 1000}, 1.25, 2, 1, true, true, true});
    EXPECT_LE(stacked.audioPaneHeight, int(0.45 * stacked.panesHeight));
    EXPECT_EQ(stacked.videoPaneHeight + stacked.audioPaneHeight, stacked.panesHeight);
    const auto side = desktopPickerGeometry({{1000, 1000}, 1.0, 2, 1, true, true, true});
    // Integer arithmetic from left to right: 4600 / 9 gives 511.
    EXPECT_EQ(side.videoPaneWidth, 920 * 5 / 9);
}

TEST(DesktopMatchPickerLayout, TicksLikelyMatchesWithoutSharedFootageAndFoldsUnlikelyOnes)
{
    const auto best = videoMatch(0.9, "GX010001.MP4");
    const auto sameFile = videoMatch(0.7, "GX010001.MP4");
    const auto edge = videoMatch(0.5, "GX020001.MP4");
    const auto weak = videoMatch(0.49, "GX030001.MP4");
    const QList<VideoImportMatchPtr> matches {best, sameFile, edge, weak};
    // Index 1 passes on confidence but shares its file with the better index 0; 0.5 still counts
    // as likely and 0.49 does not.
    EXPECT_EQ(desktopInitialVideoChoice(matches, std::nullopt), (QSet<int> {0, 2}));
    // Given objects only, never the confidence rule; an equal copy is not the same object.
    const auto copy = std::make_shared<VideoImportMatch>(*weak);
    EXPECT_EQ(desktopInitialVideoChoice(matches, QList<VideoImportMatchPtr> {weak, copy}), QSet<int> {3});
    // Ticking 1 drops 0, which holds the same file, and leaves 2 alone. Unticking removes just the
    // one index.
    EXPECT_EQ(desktopTickVideo(matches, {0, 2}, 1, true), (QSet<int> {1, 2}));
    EXPECT_EQ(desktopTickVideo(matches, {1, 2}, 2, false), QSet<int> {1});

    // The first entry stays unfolded in both lists although it is 0. Here that leaves index 2 as
    // the one candidate, and it is not folded; below there are two, 1 and 3, and both are.
    EXPECT_EQ(desktopUnlikelyIndexes({0, 500, 0}), QList<int> {});
    EXPECT_EQ(desktopUnlikelyIndexes({0, 0, 500, -3}), (QList<int> {1, 3}));

    auto audio = std::make_shared<AudioImportMatch>();
    audio->coverage = 0.5;
    auto quiet = std::make_shared<AudioImportMatch>();
    quiet->coverage = 0.2;
    EXPECT_EQ(desktopInitialAudioChoice({audio, quiet}, std::nullopt), QSet<int> {0});
    EXPECT_EQ(desktopInitialAudioChoice({audio, quiet}, QList<AudioImportMatchPtr> {quiet}), QSet<int> {1});
}

TEST(DesktopMatchPickerLayout, CoverageStripPlacesTheSessionInAPaddedWindowAndTheClipAsABar)
{
    const qint64 start = 1'000'000'000;
    struct Case {
        const char *name;
        qint64 duration, clipStart, clipEnd;
        double sessionX0, sessionX1;
        std::optional<QRectF> clip;
    };
    // Times are milliseconds, the strip is 240 by 6. "ended before" stops exactly where the window
    // opens and "began after" starts exactly where it closes, so touching an edge gives no bar. A
    // clip of no length still gets a bar 2 wide.
    const Case cases[] = {
        // 20 minutes of session in a window of 60: the band is the middle third.
        {"session", 1'200'000, start, start + 600'000, 80, 160, QRectF(80, 1, 40, 4)},
        // A zero-length session is 1 ms in a window of 20 minutes and 1 ms.
        {"empty session", 0, start, start, 240.0 * 600'000 / 1'200'001, 240.0 * 600'001 / 1'200'001,
            QRectF(240.0 * 600'000 / 1'200'001, 1, 2, 4)},
        {"ended before", 1'200'000, start - 3'000'000, start - 1'200'000, 80, 160, std::nullopt},
        {"began after", 1'200'000, start + 2'400'000, start + 2'500'000, 80, 160, std::nullopt},
        {"clamped", 1'200'000, start - 5'000'000, start + 9'000'000, 80, 160, QRectF(0, 1, 240, 4)},
    };
    for (const Case &c : cases) {
        const DesktopCoverageStrip strip = desktopCoverageStrip(start, c.duration, c.clipStart, c.clipEnd, 240, 6);
        EXPECT_DOUBLE_EQ(strip.sessionX0, c.sessionX0) << c.name;
        EXPECT_DOUBLE_EQ(strip.sessionX1, c.sessionX1) << c.name;
        // Must stop the test on a mismatch, because the lines below dereference strip.clip.
        ASSERT_EQ(strip.clip.has_value(), c.clip.has_value()) << c.name;
        if (c.clip) {
            EXPECT_NEAR(strip.clip->left(), c.clip->left(), 1e-9) << c.name;
            EXPECT_NEAR(strip.clip->width(), c.clip->width(), 1e-9) << c.name;
            EXPECT_EQ(strip.clip->height(), c.clip->height()) << c.name;
        }
    }
}

} // namespace
} // namespace quintrel
