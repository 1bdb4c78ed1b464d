/*
 * Checks how imported clips are attached to the recordings a session already holds. A clip that
 * continues a recording comes back under that recording's group with its framing and sync. The
 * rest is handed back unchanged, and appending then gives it a free group id and the next chapter
 * numbers. The last test covers a separate lookup that picks a group id for downloaded chapters
 * from their indexes and capture times. Segments are built by two helpers on one time base, and
 * two tests open a logging scope before the call so that they can read what it logged.
 */
#include "quintrel_core/features/session_video/domain/session_video_clip_append.h"

#include "quintrel_core/tests/support/logging_test_scope.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Fixed base in UTC. Capture times are given below as millisecond offsets from it, so results
// don't depend on the machine's clock or time zone.
const QDateTime kT0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// Session times and capture times are independent here. Without capturedAtMs both capture fields
// stay unset, while an offset of 0 is a real time equal to kT0. For example, an offset of 532'000
// with length 100'000 gives a capture from 532 s to 632 s.
SessionVideoSegment file(const char *group, const char *name, qint64 chapterIndex, qint64 startMs, qint64 lengthMs,
    std::optional<qint64> capturedAtMs = std::nullopt, const char *folder = nullptr)
{
    SessionVideoSegment s;
    s.groupId = QString::fromLatin1(group);
    s.sourceFileName = QString::fromLatin1(name);
    s.localPath = QStringLiteral("/footage/") + s.groupId + u'/' + *s.sourceFileName;
    if (folder)
        s.sourceFolder = QString::fromLatin1(folder);
    s.chapterIndex = chapterIndex;
    s.sessionStartMs = startMs;
    s.sessionEndMs = startMs + lengthMs;
    s.durationMs = lengthMs;
    if (capturedAtMs) {
        s.captureStartedAt = kT0.addMSecs(*capturedAtMs);
        s.captureEndedAt = kT0.addMSecs(*capturedAtMs + lengthMs);
    }
    return s;
}

// GX010042 of group "cam", 530 s long, framed and synced by hand.
SessionVideoSegment firstChapter()
{
    SessionVideoSegment s = file("cam", "GX010042.MP4", 0, 0, 530'000, 0);
    s.sourceId = QStringLiteral("gopro");
    s.zoomScale = 2;
    s.panX = 0.25;
    s.mirrorImage = true;
    s.rotationQuarterTurns = 1;
    s.boxAspect = QStringLiteral("square");
    s.boxWidth = 0.5;
    s.syncOffsetMs = 1500;
    s.syncSource = QStringLiteral("manual");
    s.summaryAlignmentId = QStringLiteral("align-1");
    // The proxy belongs to this one file, so a joined chapter must not inherit it, unlike the
    // framing and sync fields above.
    s.proxyPath = QStringLiteral("/proxy/p.mp4");
    s.proxyOffsetMs = 40;
    return s;
}

TEST(SessionVideoClipAppend, NextChapterJoinsTheRecordingWithItsFramingAndSync)
{
    testing::LoggingTestScope logging;
    // Captured 2 s after the first chapter ends at 530 s. Its group, chapter index 7 and session
    // start 999 are all replaced on joining: the index becomes 0 + 1 and the session range becomes
    // 530'000 to 630'000.
    SessionVideoSegment next = file("imp", "GX020042.MP4", 7, 999, 100'000, 532'000);
    next.fileSizeBytes = 77;
    const auto result = continueLinkedRecordings({firstChapter()}, {next, file("other", "clip.mp4", 0, 0, 10)});
    ASSERT_EQ(result.continuations.size(), 1);
    const SessionVideoSegment &joined = result.continuations.first();
    EXPECT_EQ(joined.groupId, u"cam");
    EXPECT_EQ(joined.chapterIndex, 1);
    EXPECT_EQ(joined.sessionStartMs, 530'000);
    EXPECT_EQ(joined.sessionEndMs, 630'000);
    // Path, size and capture time describe the imported file itself and come from it. Source,
    // framing and sync come from the chapter it continues.
    EXPECT_EQ(joined.localPath, next.localPath);
    EXPECT_EQ(joined.fileSizeBytes, 77);
    EXPECT_EQ(joined.captureStartedAt, next.captureStartedAt);
    EXPECT_EQ(joined.sourceId, u"gopro");
    EXPECT_EQ(joined.zoomScale, 2);
    EXPECT_EQ(joined.panX, 0.25);
    EXPECT_TRUE(joined.mirrorImage);
    EXPECT_EQ(joined.rotationQuarterTurns, 1);
    EXPECT_EQ(joined.boxAspect, u"square");
    EXPECT_EQ(joined.boxWidth, 0.5);
    EXPECT_EQ(joined.syncOffsetMs, 1500);
    EXPECT_EQ(joined.syncSource, QStringLiteral("manual"));
    EXPECT_EQ(joined.summaryAlignmentId, QStringLiteral("align-1"));
    EXPECT_EQ(joined.proxyPath, std::nullopt);
    EXPECT_EQ(joined.proxyOffsetMs, 0);
    ASSERT_EQ(result.remaining.size(), 1);
    EXPECT_EQ(result.remaining.first().groupId, u"other");

    const auto entries = logging.entries();
    // Searches by scope, so entries logged under other scopes don't disturb the check.
    const auto log
        = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.scope == u"video_import"; });
    ASSERT_NE(log, entries.end());
    EXPECT_EQ(log->message, u"Joined imported chapters onto a recording the session already holds");
    EXPECT_EQ(log->fields->dump(), R"({"chapters":1,"recordings":1})");
}

TEST(SessionVideoClipAppend, WhatDoesNotContinueARecordingStaysSeparate)
{
    SessionVideoSegment notAChapter = firstChapter();
    notAChapter.sourceFileName = QStringLiteral("holiday.mp4");
    // The last four digits tell recordings apart (0043 against 0042) and the two before them
    // number the chapter, so this is chapter 1 of another recording inside the same group.
    const SessionVideoSegment otherRecording = file("cam", "GX010043.MP4", 1, 530'000, 1000, 530'000);
    struct Case {
        const char *name;
        QList<SessionVideoSegment> existing;
        SessionVideoSegment imported;
    };
    // Each import names group cam, so a shared group id alone must not join it. The first starts
    // 651 - 530 = 121 s after the recording ends, the second 121 s before it starts. The last
    // three carry no capture times, so something other than the time test has to keep them apart.
    const QList<Case> cases = {
        {"captured 121 s after the end", {firstChapter()}, file("cam", "GX020042.MP4", 0, 0, 1000, 651'000)},
        {"captured over 120 s before the start", {firstChapter()}, file("cam", "GX020042.MP4", 0, 0, 1000, -121'000)},
        {"a chapter skipped", {firstChapter()}, file("cam", "GX030042.MP4", 0, 0, 1000, 531'000)},
        {"group mixing two recordings", {firstChapter(), otherRecording}, file("cam", "GX020042.MP4", 0, 0, 1000)},
        {"group holding a file that is no chapter", {firstChapter(), notAChapter},
            file("cam", "GX020042.MP4", 0, 0, 1000)},
        {"no existing segments", {}, file("cam", "GX020042.MP4", 0, 0, 1000)},
    };
    for (const Case &c : cases) {
        const auto result = continueLinkedRecordings(c.existing, {c.imported});
        EXPECT_TRUE(result.continuations.isEmpty()) << c.name;
        EXPECT_EQ(result.remaining, QList {c.imported}) << c.name;
    }
    // The late one gets a fresh id beside the recording.
    const auto appended = appendImportedVideoClips({firstChapter()}, {cases[0].imported});
    ASSERT_EQ(appended.size(), 2);
    // The id cam is taken, so the first free suffix is used, and the chapter count goes on from
    // the existing index 0.
    EXPECT_EQ(appended[1].groupId, u"cam-2");
    EXPECT_EQ(appended[1].chapterIndex, 1);
    // Without capture times the time test passes.
    EXPECT_EQ(continueLinkedRecordings({firstChapter()}, {file("x", "GX020042.MP4", 0, 0, 1)}).continuations.size(), 1);
}

TEST(SessionVideoClipAppend, TwoFittingRecordingsNeedTheImportedFolderToChoose)
{
    testing::LoggingTestScope logging;
    // Both recordings share file name and capture range (0 to 1 s), and the import starts at 1.5
    // s, so name and time fit both equally.
    const QList<SessionVideoSegment> existing = {
        file("a", "GX010042.MP4", 0, 0, 1000, 0, "/cards/one"), file("b", "GX010042.MP4", 1, 0, 1000, 0, "/cards/two")};
    struct Case {
        const char *group;
        const char *folder;
        std::optional<const char *> joins;
    };
    // Joining takes a match of group and folder on the same recording. Group a with the folder of
    // b is not enough, nor is group b with a different folder or none.
    const QList<Case> cases = {
        {"b", "/cards/two", "b"},
        {"a", "/cards/two", std::nullopt},
        {"b", "imported", std::nullopt},
        {"b", nullptr, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto result
            = continueLinkedRecordings(existing, {file(c.group, "GX020042.MP4", 0, 0, 1000, 1500, c.folder)});
        ASSERT_EQ(result.continuations.size(), c.joins ? 1 : 0) << c.group << c.folder;
        if (c.joins) {
            EXPECT_EQ(result.continuations.first().groupId, QString::fromLatin1(*c.joins));
        }
    }
    // The logging scope gathers entries over the whole loop, so the three cases that don't join
    // add up to three messages.
    int ambiguous = 0;
    for (const auto &entry : logging.entries()) {
        if (entry.message == u"Left imported chapters separate: more than one recording continues") {
            EXPECT_EQ(entry.fields->dump(), R"({"recordings":1})");
            ++ambiguous;
        }
    }
    EXPECT_EQ(ambiguous, 3);
}

TEST(SessionVideoClipAppend, NewGroupsTakeFreeIdsAndCountChaptersOn)
{
    QList<SessionVideoSegment> existing;
    // Gives cam the indexes 0 to 2 and cam-2 the indexes 3 and 4, so the next free chapter number
    // is 5.
    for (int i = 0; i < 5; ++i)
        existing.append(file(i < 3 ? "cam" : "cam-2", "a.mp4", i, 0, 10));
    const QList<SessionVideoSegment> imported = {
        file("cam", "b2.mp4", 2, 0, 10),
        file("cam-3", "c.mp4", 9, 0, 10),
        file("cam", "b1.mp4", 1, 0, 10),
        file("cam-3", "d.mp4", 1, 0, 10),
        file("cam-3", "e.mp4", 4, 0, 10),
        file("cam-3", "f.mp4", 3, 0, 10),
    };
    const auto result = appendImportedVideoClips(existing, imported);
    ASSERT_EQ(result.size(), 11);
    EXPECT_EQ(result.mid(0, 5), existing);
    QStringList added;
    for (const auto &s : result.mid(5))
        added.append(QStringLiteral("%1:%2:%3").arg(s.groupId, *s.sourceFileName).arg(s.chapterIndex));
    // The imported cam becomes cam-3, as cam and cam-2 are taken. That in turn pushes the imported
    // cam-3 to cam-3-2. Within a group chapters follow their imported index, not list order (1, 3,
    // 4, 9 gives d, f, e, c), and the numbering runs on across groups from 5 to 10.
    EXPECT_EQ(added,
        (QStringList {"cam-3:b1.mp4:5", "cam-3:b2.mp4:6", "cam-3-2:d.mp4:7", "cam-3-2:f.mp4:8", "cam-3-2:e.mp4:9",
            "cam-3-2:c.mp4:10"}));
    // Nothing existing: ids stay, chapters count from 0.
    const auto fresh = appendImportedVideoClips({}, {file("g", "x.mp4", 4, 0, 1)});
    EXPECT_EQ(fresh.first().groupId, u"g");
    EXPECT_EQ(fresh.first().chapterIndex, 0);
}

TEST(SessionVideoClipAppend, DownloadedChaptersGoBesideTheRecordingTheyContinue)
{
    // gopro holds chapters 1 and 2 captured from 0 s to 200 s; gopro-2 chapter 1 an hour later.
    const SessionVideoSegment g1 = file("gopro", "GX010001.MP4", 1, 0, 100'000, 0);
    const SessionVideoSegment g2 = file("gopro", "GX020001.MP4", 2, 0, 100'000, 100'000);
    const SessionVideoSegment h1 = file("gopro-2", "GX010002.MP4", 1, 0, 100'000, 3'600'000);
    // Captured from 200 s to 300 s, right where the first case falls, but gopro-x is not gopro
    // with a number, so it must not be chosen.
    const SessionVideoSegment x = file("gopro-x", "GX010003.MP4", 1, 0, 100'000, 200'000);
    const auto at = [](qint64 ms) { return std::optional<QDateTime>(kT0.addMSecs(ms)); };
    struct Case {
        const char *name;
        QSet<qint64> indexes;
        std::optional<QDateTime> start;
        std::optional<QDateTime> end;
        QList<SessionVideoSegment> existing;
        const char *id;
    };
    // With nothing to continue, the first free id is used: gopro-3 when gopro and gopro-2 exist.
    // Where both groups fit in time, a start at 201 s is 1 s after gopro ends and picks it. A
    // start at 260 s is 60 s after gopro and 10 s after gopro-2, which is close to neither, so a
    // new id results.
    const QList<Case> cases = {
        {"continues gopro after its chapters", {3}, at(201'000), at(300'000), {g1, g2, h1, x}, "gopro"},
        {"continues gopro-2", {2}, at(3'701'000), at(3'800'000), {g1, g2, h1, x}, "gopro-2"},
        {"continues nothing", {3}, at(1'000'000), at(1'100'000), {g1, g2, h1, x}, "gopro-3"},
        {"chapter slot already held", {2}, at(201'000), at(300'000), {g1, g2}, "gopro-2"},
        {"new chapters before the group's first", {1}, at(-100'000), at(-1'000), {g2}, "gopro"},
        {"both continue, one closely", {3}, at(201'000), at(300'000),
            {g1, g2, file("gopro-2", "GX010002.MP4", 1, 0, 100'000, 150'000)}, "gopro"},
        {"both continue, neither closely", {3}, at(260'000), at(300'000),
            {g1, g2, file("gopro-2", "GX010002.MP4", 1, 0, 100'000, 150'000)}, "gopro-3"},
        {"no times at all", {3}, std::nullopt, std::nullopt, {file("gopro", "a.mp4", 1, 0, 10)}, "gopro"},
    };
    // The end time is the second argument and the start time the last. Both have the same type, so
    // swapping them would still compile.
    for (const Case &c : cases)
        EXPECT_EQ(groupIdBesideLinkedClips(c.indexes, c.end, QStringLiteral("gopro"), c.existing, c.start),
            QString::fromLatin1(c.id))
            << c.name;
}

} // namespace
} // namespace quintrel
