/*
 * Covers the rules attached to a session's video clips: copying and framing, how a clip's sync
 * state is classified, how clips are looked up, and which files count as phone recordings or
 * supported videos. Clips sharing a group id are treated as chapters of one recording, so several
 * functions take the whole list and answer for the group. Most tests are tables in which each row
 * sets a combination of fields and states the expected answer. They build their clips with a small
 * helper and change only the fields under test.
 */
#include "quintrel_core/features/session_video/domain/session_video_file.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Builds a clip with only the fields that the lookups compare, plus a session end at 1000.
// Everything else keeps its default, so a test that needs a sync source, format or file name sets
// it itself.
SessionVideoSegment clip(const QString &group, const QString &source = QStringLiteral("gopro"),
    const QString &path = QStringLiteral("/v/a.mp4"))
{
    SessionVideoSegment s;
    s.localPath = path;
    s.sourceId = source;
    s.groupId = group;
    s.sessionEndMs = 1000;
    return s;
}

TEST(SessionVideoSegment, CopyKeepsWhatIsNotGivenAndClearFlagsWin)
{
    SessionVideoSegment s = clip("g");
    s.syncOffsetMs = 100;
    s.summaryAlignmentId = QStringLiteral("align");
    s.footageStart = QStringLiteral("marker");
    s.fileSizeBytes = 5;

    // An empty optional means "not given", not "set to none". That is why emptying a field needs
    // its own clear flag.
    const auto kept = s.copyWith({.syncOffsetMs = std::nullopt});
    EXPECT_EQ(kept, s);

    // The flags and new values are given together on purpose: the flag wins, so neither "other"
    // nor 7 gets through. footageStart has no flag here and keeps its value.
    const auto cleared = s.copyWith({.clearSummaryAlignmentId = true,
        .clearSyncOffset = true,
        .summaryAlignmentId = QStringLiteral("other"),
        .syncOffsetMs = 7});
    EXPECT_FALSE(cleared.syncOffsetMs);
    EXPECT_FALSE(cleared.summaryAlignmentId);
    EXPECT_EQ(cleared.footageStart, "marker");
    EXPECT_FALSE(s.copyWith({.clearFootageStart = true}).footageStart);

    const auto moved = s.copyWith({.chapterIndex = 3,
        .groupId = QStringLiteral("h"),
        .sessionEndMs = 9000,
        .sessionStartMs = 4000,
        .syncOffsetMs = -20});
    EXPECT_EQ(moved.groupId, "h");
    EXPECT_EQ(moved.chapterIndex, 3);
    EXPECT_EQ(moved.sessionDurationMs(), 5000);
    EXPECT_EQ(moved.syncOffsetMs, -20);
    EXPECT_EQ(moved.fileSizeBytes, 5);
}

TEST(SessionVideoSegment, FramingAndAspect)
{
    // The zoom is held between 1 and 8, so 0.5 becomes 1 and 12 becomes 8. A pan of -0.1 counts as
    // framing even at zoom 1, while a zoom of 0.5 does not, because its effective value is 1.
    const struct {
        double zoom;
        double panX;
        double effective;
        bool framing;
    } zooms[] = {{0.5, 0.0, 1.0, false}, {12.0, 0.0, 8.0, true}, {1.0, 0.0, 1.0, false}, {1.0, -0.1, 1.0, true},
        {2.5, 0.0, 2.5, true}};
    for (const auto &z : zooms) {
        const auto s = clip("g").copyWith({.panX = z.panX, .zoomScale = z.zoom});
        EXPECT_EQ(s.effectiveZoomScale(), z.effective) << z.zoom;
        EXPECT_EQ(s.hasFraming(), z.framing) << z.zoom;
    }

    auto s = clip("g");
    EXPECT_FALSE(s.frameAspect());
    // A format that is present but lacks a display size still gives no aspect, so callers have to
    // handle an empty result even when the format is set.
    s.format = VideoMediaFormat {.videoCodec = QStringLiteral("h264")};
    EXPECT_FALSE(s.frameAspect());
    s.format = VideoMediaFormat {.displayWidth = 16, .displayHeight = 9};
    // An odd number of quarter turns swaps width and height, so 16:9 becomes 9:16; two turns give
    // 16:9 again.
    for (qint64 turns : {0, 1, 2, 3}) {
        s.rotationQuarterTurns = turns;
        EXPECT_DOUBLE_EQ(*s.frameAspect(), turns % 2 ? 9.0 / 16.0 : 16.0 / 9.0) << turns;
    }
    // The start now lies after the end at 1000. The duration is held at 0 instead of becoming
    // -1000.
    s.sessionStartMs = 2000;
    EXPECT_EQ(s.sessionDurationMs(), 0);
}

TEST(SessionVideoSegment, ClipSyncStatusTable)
{
    using St = SessionVideoClipSyncStatus;
    const std::optional<QString> none;
    // The clip's own sync source is looked at before the automatic one, so manual wins over a
    // stored rpm result. When neither settles it, the camera decides: phone clips count as
    // natively aligned and others as unsynced, which is why soundMatch gives two different
    // answers.
    const struct {
        std::optional<QString> sync;
        std::optional<QString> autoSource;
        const char *sourceId;
        St expected;
    } cases[] = {
        {QStringLiteral("chirp"), none, "gopro", St::autoMeasured},
        {QStringLiteral("manual"), QStringLiteral("rpm"), "gopro", St::manual},
        {QStringLiteral("captureWindow"), none, "gopro", St::estimated},
        {QStringLiteral("phoneClock"), none, "gopro", St::nativelyAligned},
        {QStringLiteral("soundMatch"), none, "gopro", St::unsynced},
        {QStringLiteral("soundMatch"), none, "phoneFront", St::nativelyAligned},
        {none, QStringLiteral("rpm"), "gopro", St::autoMeasured},
        {none, QStringLiteral("captureWindow"), "gopro", St::estimated},
        {QStringLiteral("recordingClock"), QStringLiteral("loudness"), "dji", St::unsynced},
        {none, none, "phoneRear", St::nativelyAligned},
    };
    for (const auto &c : cases) {
        auto s = clip("g", QString::fromLatin1(c.sourceId));
        s.syncSource = c.sync;
        s.autoSyncSource = c.autoSource;
        EXPECT_EQ(s.clipSyncStatus(), c.expected) << c.sync.value_or("-").toStdString() << " " << c.sourceId;
    }
}

TEST(SessionVideoSegment, SyncSourceClasses)
{
    // The three classes overlap without being nested: soundMatch counts as a measured recording
    // but may not serve as a reference for another sound match, while manual is the reverse. Names
    // are compared with case, so "Chirp" belongs to none.
    const struct {
        const char *name;
        bool measured, measuredRecording, soundMatchReference;
    } cases[] = {
        {"chirp", true, true, true},
        {"goproGps", true, true, true},
        {"rpm", true, true, true},
        {"soundMatch", false, true, false},
        {"manual", false, false, true},
        {"captureWindow", false, false, false},
        {"phoneClock", false, false, false},
        {"Chirp", false, false, false},
    };
    for (const auto &c : cases) {
        const std::optional<QString> name = QString::fromLatin1(c.name);
        EXPECT_EQ(SessionVideoSyncSources::isMeasured(name), c.measured) << c.name;
        EXPECT_EQ(SessionVideoSyncSources::isMeasuredRecording(name), c.measuredRecording) << c.name;
        EXPECT_EQ(SessionVideoSyncSources::isSoundMatchReference(name), c.soundMatchReference) << c.name;
    }
    EXPECT_FALSE(SessionVideoSyncSources::isSoundMatchReference(std::optional<QString>()));
}

TEST(SessionVideoSegment, RestorableAutomaticResult)
{
    auto s = clip("g");
    s.syncSource = QStringLiteral("captureWindow");
    // With no separate automatic result stored, the current source is itself restorable as long as
    // it was automatic. A stored automatic source takes precedence, and a manual source alone
    // leaves nothing to restore.
    EXPECT_EQ(s.restorableAutoSyncSource(), "captureWindow");
    s.autoSyncSource = QStringLiteral("chirp");
    EXPECT_EQ(s.restorableAutoSyncSource(), "chirp");
    s.autoSyncSource.reset();
    s.syncSource = QStringLiteral("manual");
    EXPECT_FALSE(s.restorableAutoSyncSource());
}

TEST(SessionVideoSegment, GroupProvenance)
{
    auto a = clip("g");
    a.syncSource = QStringLiteral("manual");
    auto b = clip("g");
    b.syncSource = QStringLiteral("chirp");
    auto c = clip("g");
    c.autoSyncOffsetMs = 40;
    c.autoSyncSource = QStringLiteral("rpm");

    // The manual clip decides the group's source, while the restorable result comes from c, the
    // one clip with a complete automatic offset and source. That pair is preferred over b,
    // although b was measured and stands earlier in the list.
    auto p = resolveSessionVideoGroupSyncProvenance({a, b, c}, 99);
    EXPECT_EQ(p.syncSource, "manual");
    EXPECT_EQ(p.restorableAutoSyncOffsetMs, 40);
    EXPECT_EQ(p.restorableAutoSyncSource, "rpm");
    EXPECT_EQ(p.clipSyncStatusForSource("gopro"), SessionVideoClipSyncStatus::manual);

    // Without an automatic pair the measured segment's offset, or the caller's saved one, is restorable.
    p = resolveSessionVideoGroupSyncProvenance({a, b}, 99);
    EXPECT_EQ(p.restorableAutoSyncOffsetMs, 99);
    EXPECT_EQ(p.restorableAutoSyncSource, "chirp");
    b.syncOffsetMs = 12;
    EXPECT_EQ(resolveSessionVideoGroupSyncProvenance({a, b}, 99).restorableAutoSyncOffsetMs, 12);

    p = resolveSessionVideoGroupSyncProvenance({a});
    EXPECT_EQ(p, (SessionVideoGroupSyncProvenance {QStringLiteral("manual"), std::nullopt, std::nullopt}));
    // An empty group has no source to go by, so the camera alone decides the status, just as for a
    // single clip.
    EXPECT_EQ(resolveSessionVideoGroupSyncProvenance({}).clipSyncStatusForSource("phoneRear"),
        SessionVideoClipSyncStatus::nativelyAligned);
}

TEST(SessionVideoSegment, FootageIdentifiers)
{
    EXPECT_EQ(canonicalSessionVideoFootageId("  GX010042.MP4 "), "gx010042.mp4");
    // Besides trimming and lower-casing, the " (2)" before the extension is dropped, so a numbered
    // copy of a phone recording is matched to the same footage.
    EXPECT_EQ(canonicalSessionVideoFootageId("PHONEREAR-1700000000000 (2).MOV"), "phonerear-1700000000000.mov");

    auto s = clip("g");
    EXPECT_FALSE(sessionVideoFootageId(s));
    // A clip without a usable file name cannot be shown to differ from the summary's footage, so
    // the summary is accepted. The same holds further down when the summary names no footage; only
    // two known and different names are refused.
    EXPECT_TRUE(sessionVideoSummaryCalibrates(s, QStringLiteral("other.mp4")));
    // A name made only of blanks counts as no name.
    s.sourceFileName = QStringLiteral("   ");
    EXPECT_FALSE(sessionVideoFootageId(s));
    s.sourceFileName = QStringLiteral(" GX010042.MP4");
    EXPECT_EQ(sessionVideoFootageId(s), "gx010042.mp4");
    // The given id is brought to canonical form too, so its trailing blank does not matter.
    EXPECT_TRUE(sessionVideoFootageIdNames(s, "gx010042.mp4 "));
    EXPECT_FALSE(sessionVideoFootageIdNames(s, "gx020042.mp4"));
    EXPECT_TRUE(sessionVideoSummaryCalibrates(s, std::nullopt));
    EXPECT_TRUE(sessionVideoSummaryCalibrates(s, QStringLiteral("GX010042.mp4")));
    EXPECT_FALSE(sessionVideoSummaryCalibrates(s, QStringLiteral("GX020042.mp4")));
}

TEST(SessionVideoSegment, ClipLookups)
{
    // This clip has no path and stands first in the list, which shows which lookups skip clips
    // without a file and which take the first match regardless.
    const auto noFile = clip("g1", "gopro", QString());
    const auto first = clip("g1", "gopro", "/v/g1b.mp4");
    const auto dji = clip("d1", "dji", "/v/d1.mp4");
    const QList<SessionVideoSegment> all = {noFile, first, dji};

    EXPECT_EQ(sessionVideoSegmentMatchingSource(all, "dji"), dji);
    // Matching by source or group takes the first hit even without a path, whereas the background
    // lookup below passes over it and picks the clip in the same group that has one.
    EXPECT_EQ(sessionVideoSegmentMatchingSource(all, "g1"), noFile);
    EXPECT_FALSE(sessionVideoSegmentMatchingSource(all, "insta360"));

    EXPECT_EQ(sessionVideoSegmentForBackgroundKey(QStringLiteral("g1"), all), first);
    EXPECT_EQ(sessionVideoSegmentForBackgroundKey(QStringLiteral("dji"), all), dji);
    EXPECT_EQ(sessionVideoSegmentForBackgroundKey(QStringLiteral(""), all), noFile);
    // A key that matches nothing falls back to the first clip of the list, with or without a path.
    // The result is empty only for an empty list.
    EXPECT_EQ(sessionVideoSegmentForBackgroundKey(QStringLiteral("missing"), all), noFile);
    EXPECT_FALSE(sessionVideoSegmentForBackgroundKey(QStringLiteral("g1"), {}));

    // With the first argument false, the preferred group is tried, then the first clip that has a
    // path and whose group is not excluded. Excluding both groups leaves nothing. With true, the
    // first clip is taken, and neither its missing path nor its excluded group matters.
    EXPECT_EQ(resolveSessionVideoReferenceSegment(false, all, {}, QStringLiteral("d1")), dji);
    EXPECT_EQ(resolveSessionVideoReferenceSegment(false, all, {}, QStringLiteral("gone")), first);
    EXPECT_EQ(resolveSessionVideoReferenceSegment(false, all, {"g1"}), dji);
    EXPECT_FALSE(resolveSessionVideoReferenceSegment(false, all, {"g1", "d1"}));
    EXPECT_EQ(resolveSessionVideoReferenceSegment(true, all, {"g1", "d1"}), noFile);
    EXPECT_FALSE(resolveSessionVideoReferenceSegment(true, {}, {}));
}

TEST(SessionVideoSegment, RecordingDurationSumsTheGroupOnlyWhenEveryChapterIsKnown)
{
    auto chapter = [](const char *group, std::optional<qint64> durationMs) {
        SessionVideoSegment s = clip(QString::fromLatin1(group));
        s.durationMs = durationMs;
        return s;
    };
    const auto first = chapter("g1", 60'000);
    const auto second = chapter("g1", 60'000);
    const auto other = chapter("g2", 5'000);
    // Only the two g1 chapters are added, 60 s each; the 5 s clip of g2 between them is left out.
    EXPECT_EQ(sessionVideoRecordingDurationMs(first, {first, other, second}), 120'000);
    // One chapter without a length: the segment's own, not the two known minutes.
    EXPECT_EQ(sessionVideoRecordingDurationMs(first, {first, second, chapter("g1", std::nullopt)}), 60'000);
    // The segment passed in has no length, but the sum comes from the list, where both chapters
    // are known.
    EXPECT_EQ(sessionVideoRecordingDurationMs(chapter("g1", std::nullopt), {first, second}), 120'000);
    // A group the list does not hold: the segment's own, possibly none.
    EXPECT_EQ(sessionVideoRecordingDurationMs(first, {other}), 60'000);
    EXPECT_FALSE(sessionVideoRecordingDurationMs(chapter("g3", std::nullopt), {other}));
}

TEST(SessionVideoSegment, BackgroundKey)
{
    const auto a1 = clip("a", "gopro");
    const auto b1 = clip("b", "gopro");
    const auto c1 = clip("c", "dji");
    const QList<SessionVideoSegment> all = {a1, b1, c1};
    // Without a clip there is no key, whatever the flags say.
    EXPECT_FALSE(sessionVideoBackgroundKey(std::nullopt, true, false, all));
    // With stints the first clip of a camera is named by its source, later ones by their group.
    EXPECT_EQ(sessionVideoBackgroundKey(a1, true, false, all), "gopro");
    EXPECT_EQ(sessionVideoBackgroundKey(b1, true, false, all), "b");
    // Either flag can switch off naming by source: with the third argument true or the second
    // false, even the camera's first clip is named by its group.
    EXPECT_EQ(sessionVideoBackgroundKey(a1, true, true, all), "a");
    EXPECT_EQ(sessionVideoBackgroundKey(a1, false, false, all), "a");
    // c1 is not in the list, so it cannot be found to be the first clip of its camera and gets its
    // group as the key.
    EXPECT_EQ(sessionVideoBackgroundKey(c1, true, false, {a1}), "c");
}

TEST(SessionVideoSegment, PhoneRecordings)
{
    // The session start is the reference for the times inside the file names: the fourth row's
    // name lies 10 s after it and is accepted, the fifth lies 31 s after it and is refused.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    const struct {
        const char *group;
        const char *source;
        const char *path;
        std::optional<QString> fileName;
        bool recorded;
        // A clip counts as recorded only if its group is the one made from its own source, so a
        // phoneRear group with a phoneFront source fails, and so does a source that is no phone.
        // An imported clip can still be a session recording through its file name, which is also
        // found behind backslashes. In the last row the stored name other.mov takes precedence
        // over a path that would have matched.
        bool sessionRecording;
    } cases[] = {
        {"phone-phoneRear", "phoneRear", "/v/x.mov", std::nullopt, true, true},
        {"phone-phoneRear", "phoneFront", "/v/x.mov", std::nullopt, false, false},
        {"phone-gopro", "gopro", "/v/x.mov", std::nullopt, false, false},
        {"g", "imported", "C:\\clips\\phoneFront-1700000010000.mp4", std::nullopt, false, true},
        {"g", "imported", "/v/x.mp4", QStringLiteral("phoneRear-1700000031000.mov"), false, false},
        {"g", "imported", "/v/phoneRear-1700000000000.mov", QStringLiteral("other.mov"), false, false},
    };
    for (const auto &c : cases) {
        const auto s = [&] {
            auto seg = clip(c.group, c.source, c.path);
            seg.sourceFileName = c.fileName;
            return seg;
        }();
        EXPECT_EQ(isRecordedPhoneClip(s), c.recorded) << c.group << " " << c.source;
        EXPECT_EQ(isSessionPhoneRecording(s, start), c.sessionRecording) << c.path;
    }
    EXPECT_EQ(recordedPhoneClipGroupId("phoneFront"), "phone-phoneFront");
}

TEST(SessionVideoFile, SupportedExtensions)
{
    const struct {
        const char *path;
        // Only the text after the last dot of the file name counts, in lower case. So
        // "clip.mp4.part" is refused for its "part", the dot in the folder "/a.mp4/" is ignored,
        // and "mp4" without a dot is just a name.
        std::optional<QString> extension;
    } cases[] = {
        {"/a/b/clip.MP4", QStringLiteral("mp4")},
        {"clip.m2ts", QStringLiteral("m2ts")},
        {"x.tar.WebM", QStringLiteral("webm")},
        {"clip.mp4.part", std::nullopt},
        {"/a.mp4/clip", std::nullopt},
        {"mp4", std::nullopt},
        {"clip.", std::nullopt},
        {"notes.txt", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(supportedSessionVideoFileExtension(c.path), c.extension) << c.path;
}

} // namespace
} // namespace quintrel
