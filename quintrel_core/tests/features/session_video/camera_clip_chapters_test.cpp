/*
 * Checks the rules that place camera clips on a session's time line: which files are chapters of
 * one recording, where each chapter lies, whether a chapter still belongs to a recording, and what
 * a phone clip's name says about its start. Most tests are tables with rows right on a limit and
 * just past it, and the failure messages mostly name the row. Times are in milliseconds, counted
 * from the epoch or from the session's start.
 */
#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"
#include "quintrel_core/features/session_video/domain/phone_camera_clip_name.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(CameraClipChapters, ChapterNames)
{
    // Chapters of one recording share a key, made of the folder and the name without its chapter
    // digits, in upper case. GOPR0042 is chapter 1 and GP010042 chapter 2, as GP files count from
    // the second chapter, while GX030042 is simply chapter 3. A missing folder is written as null
    // in the key. A name that fits no pattern takes the fallback as its key, and chapter 1.
    const std::optional<QString> folder = QStringLiteral("DCIM/100GOPRO");
    const struct {
        const char *name;
        std::optional<QString> folder;
        const char *fallback;
        const char *key;
        qint64 chapter;
    } cases[] = {
        {"GOPR0042.MP4", folder, "fb", "DCIM/100GOPRO/GOPR0042", 1},
        {"GP010042.MP4", folder, "fb", "DCIM/100GOPRO/GOPR0042", 2},
        {"gp020042.mp4", folder, "fb", "DCIM/100GOPRO/GOPR0042", 3},
        {"GX030042.MOV", QStringLiteral("folder"), "fb", "folder/GX0042", 3},
        {"gh010042.mp4", QStringLiteral("folder"), "fb", "folder/GH0042", 1},
        {"DJI_0007_002.MP4", QStringLiteral("folder"), "fb", "folder/DJI_0007", 2},
        {"DJI_0007_000.MP4", QStringLiteral("folder"), "fb", "folder/DJI_0007", 0},
        {"GX010042.MP4", std::nullopt, "fb", "null/GX0042", 1},
        {"clip.mp4", folder, "/path/clip.mp4", "/path/clip.mp4", 1},
        {"GOPR0042.MP4.tmp", folder, "fb", "fb", 1},
        {"GX010042.avi", folder, "", "", 1},
        {"DJI_20240101120000_0001_D.MP4", folder, "", "", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cameraClipChapterFor(c.fallback, c.name, c.folder),
            (CameraClipChapter {QString::fromLatin1(c.key), c.chapter}))
            << c.name;
    }
    EXPECT_TRUE(isDjiClipFileName("dji_0007_002.mov"));
    // The counter needs four digits, and here it has three.
    EXPECT_FALSE(isDjiClipFileName("DJI_007_002.MP4"));
    // Counts as a DJI clip although the table above gives this form no chapter key of its own.
    EXPECT_TRUE(isDjiClipFileName("DJI_20240101120000_0001_D.MP4"));
    // The digits must form a real date, and February has no 31st day.
    EXPECT_FALSE(isDjiClipFileName("DJI_20240231120000_0001_D.MP4"));
}

TEST(CameraClipChapters, RangesLieEndToEnd)
{
    QList<qsizetype> asked;
    // Supplies a length for chapters without a usable one and notes which indexes were asked for.
    const auto estimate = [&](qsizetype index, qint64) {
        asked.append(index);
        return qint64(30000);
    };
    // Each chapter starts where the one before it ends. The known 60000 gives 1000 to 61000; the
    // missing length and the zero both take the estimate of 30000, ending at 91000 and 121000.
    EXPECT_EQ(chapterRangesForRecording(1000, {60000, std::nullopt, 0}, estimate),
        (QList<ChapterRange> {{1000, 61000}, {61000, 91000}, {91000, 121000}}));
    EXPECT_EQ(asked, (QList<qsizetype> {1, 2}));
    // An estimate of zero still yields a range of 1 ms, so no chapter is empty.
    EXPECT_EQ(chapterRangesForRecording(0, {std::nullopt, -5}, [](qsizetype, qint64) { return qint64(0); }),
        (QList<ChapterRange> {{0, 1}, {1, 2}}));
    EXPECT_TRUE(chapterRangesForRecording(0, {}, estimate).isEmpty());
}

TEST(CameraClipChapters, ContinuationWindow)
{
    // A chapter may start up to 120000 ms before the recording starts or after it ends, limits
    // included: 880000 and 2120000 pass, 879999 and 2120001 do not. A missing bound sets no limit
    // on its side, and a chapter without a start time is accepted.
    const qint64 start = 1'000'000;
    const qint64 end = 2'000'000;
    const struct {
        std::optional<qint64> chapterStart, recordingEnd, recordingStart;
        bool continues;
    } cases[] = {
        {std::nullopt, end, start, true},
        {start - 120'000, end, start, true},
        {start - 120'001, end, start, false},
        {end + 120'000, end, start, true},
        {end + 120'001, end, start, false},
        {end + 999'999, std::nullopt, start, true},
        {0, end, std::nullopt, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chapterContinuesRecording(c.chapterStart, c.recordingEnd, c.recordingStart), c.continues)
            << c.chapterStart.value_or(-1);
}

// The same instant as the number in the clip names below, so a name built from it plus an offset
// starts that many milliseconds into the session.
const QDateTime kSessionStart = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);

TEST(PhoneCameraClipName, Parsing)
{
    // The prefix matches in any case, and a copy mark such as (2) or _edit is dropped from the
    // canonical name, which also gets a lower-case extension. A leading zero stays in the name but
    // does not change the time.
    const struct {
        const char *name;
        std::optional<CameraSourceId> source;
        const char *canonical;
        qint64 ms;
    } cases[] = {
        {"PHONEREAR-1700000000000 (2).MOV", CameraSourceId::phoneRear, "phoneRear-1700000000000.mov", 1700000000000},
        {"phoneFront-1700000000000.mp4", CameraSourceId::phoneFront, "phoneFront-1700000000000.mp4", 1700000000000},
        {"phoneRear-1700000000000_edit.mp4", CameraSourceId::phoneRear, "phoneRear-1700000000000.mp4", 1700000000000},
        {"phoneRear-01700000000000.mp4", CameraSourceId::phoneRear, "phoneRear-01700000000000.mp4", 1700000000000},
        {"phoneRear-999999999999.mp4", std::nullopt, "", 0},
        {"phoneRear-17000000000000.mp4", std::nullopt, "", 0},
        {"phoneRear-1700000000000.avi", std::nullopt, "", 0},
        {"phoneRear-1700000000000x.mp4", std::nullopt, "", 0},
        {"phoneRear-1700000000000 (2).x.mp4", std::nullopt, "", 0},
        {"phoneBack-1700000000000.mp4", std::nullopt, "", 0},
    };
    for (const auto &c : cases) {
        const auto parsed = PhoneCameraClipName::tryParse(c.name);
        // Must stop the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(parsed.has_value(), c.source.has_value()) << c.name;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->source, *c.source) << c.name;
        EXPECT_EQ(parsed->canonicalName, c.canonical) << c.name;
        EXPECT_EQ(parsed->startedAt.toMSecsSinceEpoch(), c.ms) << c.name;
        // The canonical name parses back to an equal clip, so normalising twice changes nothing.
        EXPECT_EQ(PhoneCameraClipName::tryParse(parsed->canonicalName), parsed) << c.name;
    }
    // The window's lower end is included, the upper end is not.
    EXPECT_TRUE(PhoneCameraClipName::tryParse("phoneRear-1577836800000.mp4"));
    // One millisecond outside the window is enough to refuse a name.
    EXPECT_FALSE(PhoneCameraClipName::tryParse("phoneRear-1577836799999.mp4"));
    EXPECT_FALSE(PhoneCameraClipName::tryParse("phoneRear-4102444800000.mp4"));
    EXPECT_TRUE(PhoneCameraClipName::tryParse("phoneRear-4102444799999.mp4"));
}

TEST(PhoneCameraClipName, StartedWithSession)
{
    // A clip belongs to the session when it starts from 5000 ms before it to 30000 ms after, both
    // included. The requested start is the offset with negatives raised to 0: -5000 gives 0, while
    // 30001 is returned unchanged even though that clip does not belong.
    const struct {
        qint64 offsetMs;
        bool withSession;
        qint64 requestedStart;
    } cases[] = {{-5000, true, 0}, {-5001, false, 0}, {30000, true, 30000}, {30001, false, 30001}, {-10000, false, 0},
        {1234, true, 1234}};
    for (const auto &c : cases) {
        const QString name = QStringLiteral("phoneFront-%1.mp4").arg(1700000000000 + c.offsetMs);
        const auto clip = PhoneCameraClipName::tryParse(name);
        ASSERT_TRUE(clip) << c.offsetMs;
        EXPECT_EQ(clip->startedWithSession(kSessionStart), c.withSession) << c.offsetMs;
        EXPECT_EQ(clip->requestedStartMsFor(kSessionStart), c.requestedStart) << c.offsetMs;
        EXPECT_EQ(phoneCameraClipOfSession(name, kSessionStart).has_value(), c.withSession) << c.offsetMs;
    }
    // A session start in another zone is the same instant.
    EXPECT_TRUE(PhoneCameraClipName::tryParse("phoneFront-1700000000000.mp4")
                    ->startedWithSession(kSessionStart.toOffsetFromUtc(7200)));
}

TEST(PhoneCameraClipName, SpanOnTheSession)
{
    // The tail is what remains of the session after the clip's end. At 2000 + 597500 it is 500 ms,
    // so the clip slides to 2500 and ends with the session; tails up to 15000 ms do the same,
    // while 100 ms or 98000 ms leave it in place. A missing or zero length runs to the session's
    // end.
    const struct {
        qint64 requestedMs;
        std::optional<qint64> clipMs;
        qint64 sessionMs;
        ChapterRange expected;
    } cases[] = {
        {2000, 597500, 600000, {2500, 600000}}, // 500 ms tail: ends with the session
        {2000, 590000, 600000, {10000, 600000}}, // 8 s tail
        {2000, 500000, 600000, {2000, 502000}}, // tail too long: stays where requested
        {2000, 597900, 600000, {2000, 599900}}, // 100 ms tail: stays
        {2000, 583000, 600000, {17000, 600000}}, // 15 s tail, included
        {2000, 700000, 600000, {2000, 600000}},
        {2000, std::nullopt, 600000, {2000, 600000}},
        {2000, 0, 600000, {2000, 600000}},
        {-10000, 1000, 600000, {0, 1000}},
        {2000, 5000, 0, {0, 1}},
        {900000, 5000, 600000, {599999, 600000}},
    };
    for (const auto &c : cases) {
        const auto clip
            = PhoneCameraClipName::tryParse(QStringLiteral("phoneRear-%1.mov").arg(1700000000000 + c.requestedMs));
        ASSERT_TRUE(clip);
        // Spans are kept inside the session and at least 1 ms long: a start at 900000 is pulled
        // back to 599999, and an empty session gives 0 to 1. A start before the session becomes 0
        // with the length kept, so -10000 with 1000 gives 0 to 1000.
        EXPECT_EQ(phoneCameraClipSpanMs(*clip, c.clipMs, c.sessionMs, kSessionStart), c.expected)
            << c.requestedMs << " " << c.clipMs.value_or(-1);
    }
}

} // namespace
} // namespace quintrel
