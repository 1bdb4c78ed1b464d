/*
 * Checks four independent pure rules for storage upkeep with tables of inputs: which names are
 * partial imports, when a partial is stale, how cleanup results add up, and which paths a media
 * scan skips.
 */
#include "quintrel_core/features/session_video/domain/session_storage_maintenance.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(SessionVideoFileNames, PartialNamesAreTheThreeWaysImportsWriteBeforeTheFinishedFile)
{
    // A video extension must stand before ".part" or after ".partial" or ".concat.tmp", in any
    // letter case. "clip.txt.part" fails on its extension, "clippartial.mp4" on the missing dot.
    const struct {
        const char *name;
        bool partial;
    } cases[] = {
        {"clip.MP4.part", true},
        {"clip.partial.mov", true},
        {"clip.concat.tmp.mp4", true},
        {"CLIP.PARTIAL.MKV", true},
        {"clip.mp4", false},
        {"clip.part", false},
        {"clip.txt.part", false},
        {"clip.partial", false},
        {"clip.tmp.mp4", false},
        {"clippartial.mp4", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isSupportedSessionVideoPartialPath(QString::fromUtf8(c.name)), c.partial) << c.name;
}

TEST(SessionStorageMaintenance, PartialsAreStaleFromTwentyFourHoursOn)
{
    const qint64 now = 1'700'000'000'000'000;
    // Times are in microseconds. The limit is inclusive: 24 hours is stale, one microsecond less
    // is not.
    const qint64 hour = 3'600'000'000;
    const struct {
        qint64 ageUs;
        bool stale;
    } cases[] = {
        {23 * hour, false}, {24 * hour - 1, false}, {24 * hour, true}, {25 * hour, true},
        {-hour, false}, // modified "in the future": the clock was set back
    };
    for (const auto &c : cases)
        EXPECT_EQ(isStaleVideoPartial(now - c.ageUs, now), c.stale) << c.ageUs;
}

TEST(SessionStorageMaintenance, CleanupResultsAddFieldByField)
{
    // The values differ in each field, so a sum that mixed up two fields would show.
    const SessionStorageCleanupResult a {1, 2, 3, 4, 5};
    const SessionStorageCleanupResult b {10, 20, 30, 40, 50};
    EXPECT_EQ(a + b, (SessionStorageCleanupResult {11, 22, 33, 44, 55}));
    EXPECT_EQ(a + SessionStorageCleanupResult {}, a);
}

TEST(MediaScanExclusions, HiddenAndSystemFoldersAreSkippedAnywhereInAPath)
{
    // Whole path components count, split at either slash: "recycler.mp4" merely begins like an
    // excluded folder, and the empty component in "DCIM//clip.mp4" is not a hidden one.
    const struct {
        const char *path;
        bool excluded;
    } cases[] = {
        {"$RECYCLE.BIN/clip.mp4", true},
        {"DCIM/.thumbs/x.mp4", true},
        {"System Volume Information", true},
        {"a\\RECYCLER\\b.mp4", true},
        {"DCIM/100GOPRO/GX010001.MP4", false},
        {"DCIM//clip.mp4", false},
        {"recycler.mp4", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPathExcludedFromMediaScan(QString::fromUtf8(c.path)), c.excluded) << c.path;
}

} // namespace
} // namespace quintrel
