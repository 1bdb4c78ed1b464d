/*
 * Checks the texts shown for video clips, camera clocks, media imports, the activity feed and
 * friend requests. Clips are named in the context of the whole list, so those tests build small
 * lists with clip() and ask for one recording in them. The import test changes one batch and one
 * match step by step, so each expectation there depends on the changes above it. The feed tests
 * pass in the current time and the zone, which keeps them independent of the machine's clock.
 */
#include "quintrel_core/features/community/domain/befriend_outcome.h"
#include "quintrel_core/features/media_import/domain/audio_import_match.h"
#include "quintrel_core/features/session_video/domain/session_video_batch_state.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_sync/domain/session_video_clock_error.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations_en.h"
#include "quintrel_l10n/l10n/generated/app_localizations_ja.h"
#include "quintrel_l10n/l10n/generated/app_localizations_zh.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Builds a segment with just the fields that naming uses. Segments with the same group are the
// chapters of one recording.
SessionVideoSegment clip(const char *source, const char *group, int chapter = 0,
                         std::optional<QString> file = std::nullopt)
{
    SessionVideoSegment segment;
    segment.sourceId = QString::fromLatin1(source);
    segment.groupId = QString::fromLatin1(group);
    segment.chapterIndex = chapter;
    segment.sourceFileName = std::move(file);
    return segment;
}

class MediaLabels : public ::testing::Test {
protected:
    AppLocalizationsEn en;
};

TEST_F(MediaLabels, CameraSources)
{
    EXPECT_EQ(cameraSourceLabel("gopro", en), "GoPro");
    EXPECT_EQ(cameraSourceLabel("bleSecondary", en), "Camera 2");
    // A source without a label is shown by its id.
    EXPECT_EQ(cameraSourceLabel("webcam", en), "webcam");
    EXPECT_EQ(cameraTileKindLabel("dji", en), en.cameraTileAnyVideo());
    EXPECT_EQ(cameraTileKindLabel("phoneFront", en), en.cameraSourcePhoneFront());
}

TEST_F(MediaLabels, RecordingsAreNumberedAmongTheirPeers)
{
    // Recordings are counted, not files: the two chapters of g1 take one number. The two camera
    // sources share one series, so g2 is Video 2 and g3 is Video 3. The phone clip has no peer of
    // its kind and needs no number.
    QList<SessionVideoSegment> clips = {clip("gopro", "g1"), clip("gopro", "g1", 1), clip("phoneFront", "p1"),
                                        clip("dji", "g2"), clip("gopro", "g3")};
    EXPECT_EQ(sessionVideoClipName(clips, "g1", en, {}), "Video 1");
    EXPECT_EQ(sessionVideoClipName(clips, "g2", en, {}), "Video 2");
    EXPECT_EQ(sessionVideoClipName(clips, "g3", en, {}), "Video 3");
    EXPECT_EQ(sessionVideoClipName(clips, "p1", en, {}), "Phone front");
    EXPECT_EQ(sessionVideoClipName(clips, "missing", en, {}), "");
    // The composition's order decides the numbers.
    EXPECT_EQ(sessionVideoClipName(clips, "g3", en, {"g3", "g1"}), "Video 1");

    // A second clip from the same phone camera gives both a number, so the first one's name
    // changes as well.
    clips.append(clip("phoneFront", "p2"));
    EXPECT_EQ(sessionVideoClipName(clips, "p1", en, {}), "Phone front 1");
    EXPECT_EQ(sessionVideoClipName(clips, "p2", en, {}), "Phone front 2");
}

TEST_F(MediaLabels, ClipDetailLines)
{
    // The spaces at the end of the stored file name are not shown.
    const auto single = clip("gopro", "g1", 0, QStringLiteral("GX010001.MP4  "));
    EXPECT_EQ(sessionVideoClipDetail(single, en, {single}), "GoPro · GX010001.MP4");

    QList<SessionVideoSegment> chapters;
    // The chapters are stored out of order on purpose. The range runs by chapter index, from 0 to
    // 3, and not from the first to the last entry in the list.
    for (int i : {3, 1, 0, 2})
        chapters.append(clip("gopro", "g1", i, QStringLiteral("GX0%1.MP4").arg(i)));
    EXPECT_EQ(sessionVideoClipDetail(chapters[0], en, chapters), "GoPro · 4 files (GX00.MP4 to GX03.MP4)");
    // Without a name for one end the range cannot be given, so just the number of files is left.
    chapters[2].sourceFileName.reset(); // the first chapter
    EXPECT_EQ(sessionVideoClipDetail(chapters[0], en, chapters), "GoPro · 4 files");

    // A phone clip without a file name has no detail line at all, whereas the camera clip below
    // still names its source.
    const auto phone = clip("phoneRear", "p1");
    EXPECT_EQ(sessionVideoClipDetail(phone, en, {phone}), std::nullopt);
    const auto unnamed = clip("gopro", "g9");
    EXPECT_EQ(sessionVideoClipDetail(unnamed, en, {unnamed}), "GoPro");
}

TEST_F(MediaLabels, ClockMagnitudesAndAdvice)
{
    // The magnitude holds days, hours, minutes and seconds and drops the sign. 125,000 ms is 2 min
    // 5 s but reads 2 min 10 s, as the seconds go to the nearest ten. Parts that are zero are left
    // out of the text.
    struct Case {
        SessionVideoClockError error;
        SessionVideoClockErrorMagnitude magnitude;
        const char *amount;
    } cases[] = {
        {{90 * 60'000, SessionVideoClockErrorKind::timeZone}, {0, 1, 30, 0}, "1 h 30 min"},
        {{-20'000, SessionVideoClockErrorKind::clock}, {0, 0, 0, 20}, "20 s"},
        {{-125'000, SessionVideoClockErrorKind::clock}, {0, 0, 2, 10}, "2 min 10 s"},
        {{600'000, SessionVideoClockErrorKind::clock}, {0, 0, 10, 0}, "10 min"},
        {{7'200'000, SessionVideoClockErrorKind::clock}, {0, 2, 0, 0}, "2 h"},
        {{3 * 86'400'000LL, SessionVideoClockErrorKind::clock}, {3, 0, 0, 0}, "3 days"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.magnitude(), c.magnitude) << c.amount;
        EXPECT_EQ(sessionVideoClockErrorAmount(c.error.magnitude(), en), c.amount);
    }

    // The sign chooses the wording: a positive error is a clock that runs ahead, the negative one
    // below is slow. The brand chooses the fix, either its app or the general advice.
    const auto zone = cameraClockAdvice({90 * 60'000, SessionVideoClockErrorKind::timeZone}, CameraClockBrand::goPro, en);
    EXPECT_EQ(zone.problem, en.cameraClockNoticeZoneAhead(en.videoSyncClockAmountHoursMinutes(1, 30)));
    EXPECT_EQ(zone.fix, en.cameraClockNoticeFixApp("GoPro Quik"));
    const auto slow = cameraClockNoticeMessage({CameraClockBrand::other, {-20'000, SessionVideoClockErrorKind::clock}}, en);
    EXPECT_EQ(slow.problem, en.cameraClockNoticeSlow(en.videoSyncClockAmountSeconds(20)));
    EXPECT_EQ(slow.fix, en.cameraClockNoticeFixOther());

    EXPECT_EQ(cameraClockSentenceSeparator(en), " ");
    // Japanese and Chinese set no space between sentences, so the problem and the fix are joined
    // directly.
    EXPECT_EQ(cameraClockSentenceSeparator(AppLocalizationsJa()), "");
    EXPECT_EQ(cameraClockSentenceSeparator(AppLocalizationsZh()), "");
}

TEST_F(MediaLabels, BatchSelectionAndAudioCandidates)
{
    // Two checked sessions with audio to import, one unchecked with footage.
    const auto audio = std::make_shared<const AudioImportMatch>();
    const auto footage = std::make_shared<const VideoImportMatch>();
    SessionVideoBatchEntry checked;
    checked.isChecked = true;
    checked.selectedAudioMatches = {audio};
    SessionVideoBatchEntry unchecked;
    // Four videos are selected in an unchecked session, so they must not show up in the totals.
    unchecked.selectedMatches = {footage, footage, footage, footage};
    SessionVideoBatchState batch {{checked, checked, unchecked}};
    EXPECT_EQ(localizedVideoBatchSelection(batch, en), "2 sessions selected");
    // Now the text has a second part. It says 3 videos and not 7, as the unchecked session's four
    // stay out.
    batch.entries[0].selectedMatches = {footage, footage, footage};
    // Each count keeps its own direction in a right-to-left row.
    EXPECT_EQ(localizedVideoBatchSelection(batch, en),
              QStringLiteral(u"\u20682 sessions selected\u2069 · \u20683 videos to import\u2069"));

    const QDateTime start(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
    const auto file = [](const char *name) {
        return ImportMediaFile {QStringLiteral("rec"), QString::fromLatin1(name)};
    };
    // Nothing overlaps yet, but one file has a start time, which is enough to say that the audio
    // lies outside the session.
    AudioImportMatch match {
        {{file("rec1.wav"), start}, {file("rec2.wav"), std::nullopt}, {file("rec3.wav"), std::nullopt}}, 0, 0, {}};
    EXPECT_EQ(localizedAudioImportCoverage(match, en), en.folderAudioImportOutsideSession());
    // With the last start time gone, the position is unknown, so the text says that instead.
    match.chunks[0].startedAt.reset();
    EXPECT_EQ(localizedAudioImportCoverage(match, en), en.folderAudioImportUntimed());
    match.overlapMs = 60'000;
    match.coverage = 0.5;
    EXPECT_EQ(localizedAudioImportCoverage(match, en), "Covers 50% of the session");
    // What is still to be imported comes first, 25%, and the full coverage of 50% moves into the
    // brackets.
    match.remainingCoverage = 0.25;
    EXPECT_EQ(localizedAudioImportCoverage(match, en), "Covers 25% of the session (50% with the audio already imported)");
    // Three files are shown as the first one's name and the number of the others; with one file
    // the addition goes away.
    EXPECT_EQ(localizedAudioImportMatchLabel(match, en), "rec1.wav + 2 more files");
    match.chunks.resize(1);
    EXPECT_EQ(localizedAudioImportMatchLabel(match, en), "rec1.wav");
}

TEST_F(MediaLabels, FeedTimes)
{
    const QTimeZone utc("UTC");
    const QDateTime now(QDate(2026, 6, 10), QTime(12, 0), utc);
    // Below a day the elapsed time decides, rounded down: 23 h 59 min before noon is already the
    // previous date but reads 23 hours. After that the calendar decides: 30 hours back is 06:00 on
    // 9 June, hence yesterday. A time in the future, -300, reads as just now.
    struct Case {
        qint64 agoSeconds;
        QString expected;
    } cases[] = {
        {59, en.communityFeedTimeJustNow()},
        {-300, en.communityFeedTimeJustNow()},
        {5 * 60, en.communityFeedTimeMinutesAgo(5)},
        {60 * 60, en.communityFeedTimeHoursAgo(1)},
        {23 * 3600 + 59 * 60, en.communityFeedTimeHoursAgo(23)},
        {30 * 3600, en.communityFeedTimeYesterday()},
        {3 * 86400, "Jun 7, 2026"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(activityFeedRelativeTime(now.addSecs(-c.agoSeconds), en, now, utc), c.expected) << c.agoSeconds;
}

TEST_F(MediaLabels, YesterdayCountsCalendarDaysOverADaylightSavingChange)
{
    // Berlin skips 02:00-03:00 on 29 March 2026, so that day's midnights are 23 hours apart.
    const QTimeZone berlin("Europe/Berlin");
    // The zone comes from the system's time zone data; without it the times below would mean
    // nothing.
    ASSERT_TRUE(berlin.isValid());
    const QDateTime event(QDate(2026, 3, 29), QTime(0, 10), berlin);
    const QDateTime now(QDate(2026, 3, 30), QTime(1, 30), berlin);
    // From 00:10 to 01:30 the next day is 25 h 20 min on the clock but 24 h 20 min in fact. It has
    // to be at least a day, or the text in hours would be chosen and the day count not tested.
    ASSERT_GE(event.secsTo(now), 24 * 3600);
    // Dividing the 23 hours between the two midnights by 24 would give 0 days, so the dates
    // themselves have to be compared.
    EXPECT_EQ(activityFeedRelativeTime(event, en, now, berlin), en.communityFeedTimeYesterday());
    // Two calendar days back shows the date, in the event's own zone.
    EXPECT_EQ(activityFeedRelativeTime(event, en, now.addDays(1), berlin), "Mar 29, 2026");
}

TEST_F(MediaLabels, BefriendOutcomes)
{
    EXPECT_EQ(befriendOutcomeMessage(en, BefriendOutcome::requestSent, "Ana"), en.communityFriendRequestSent());
    // Of the outcomes tried here, this is the one whose text contains the friend's name.
    EXPECT_EQ(befriendOutcomeMessage(en, BefriendOutcome::accepted, "Ana"), "You and Ana are now friends");
    // A busy outcome has nothing to tell the user, so callers must be ready for no message.
    EXPECT_EQ(befriendOutcomeMessage(en, BefriendOutcome::busy, "Ana"), std::nullopt);
    EXPECT_EQ(befriendOutcomeMessage(en, BefriendOutcome::failed, "Ana"), en.communityFriendRequestError());
}

} // namespace
} // namespace quintrel
