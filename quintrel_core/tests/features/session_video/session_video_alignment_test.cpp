/*
 * Checks how clips are placed on a session's timeline, by resolving an alignment from a reference
 * clip, the session's clips and the calibration stored on the summary. A clip's own offset can
 * place its group directly; phone groups may follow their own clock; other groups are placed
 * relative to a calibrated anchor. That last offset is the calibration offset plus the calibrated
 * group's start minus the clip's group start. Alignments are values: the with... methods return
 * changed copies, and the tests compare these with the original.
 */
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Builds a clip of 60 seconds. Group and start make up the path, which keeps chapters of one group
// distinct. An empty fileName leaves sourceFileName unset, so such a clip cannot be found through
// the summary's footage name.
SessionVideoSegment alignClip(const QString &group, qint64 startMs, const QString &source = QStringLiteral("gopro"),
                              std::optional<qint64> syncOffsetMs = std::nullopt, const QString &fileName = {})
{
    SessionVideoSegment clip;
    clip.groupId = group;
    clip.localPath = QStringLiteral("/footage/%1-%2.mp4").arg(group).arg(startMs);
    clip.sourceId = source;
    clip.sessionStartMs = startMs;
    clip.sessionEndMs = startMs + 60'000;
    clip.syncOffsetMs = syncOffsetMs;
    if (!fileName.isEmpty())
        clip.sourceFileName = fileName;
    return clip;
}

TEST(SessionVideoAlignment, WithoutReferenceClipEachGroupFollowsItsOwnOffsetOrTheSummary)
{
    const SessionVideoSegment own = alignClip("own", 1000, "gopro", 250);
    const SessionVideoSegment phone = alignClip("phone", 4000, "phoneRear");
    const SessionVideoSegment plain = alignClip("plain", 9000);
    // Listed after the later chapter on purpose: the group's anchor must be its earliest start,
    // 7000, and not the first one met.
    const SessionVideoSegment plainLater = alignClip("plain", 7000);
    const SessionVideoAlignment alignment
        = SessionVideoAlignment::resolve(std::nullopt, {own, phone, plain, plainLater}, std::nullopt, std::nullopt, 500);
    EXPECT_EQ(alignment.placement(), u"calibration");
    EXPECT_FALSE(alignment.referenceGroupKey());
    // The second argument is the fallback. A known group ignores it, an unknown one returns it.
    EXPECT_EQ(alignment.anchorStartMsOf("plain", -1), 7000);
    EXPECT_EQ(alignment.anchorStartMsOf("unknown", -1), -1);

    // The lag is subtracted from each group's offset, whichever way the group was placed: 250
    // becomes 210, and -4000 becomes -4040.
    const SessionVideoAlignment lagged = alignment.withPhoneClockLag(40);
    struct Case {
        SessionVideoSegment clip;
        qint64 offset;
        qint64 laggedOffset;
        const char16_t *placement;
    };
    // The plain clips have no offset, so the summary's 500 applies from their group start: 500 -
    // 7000 = -6500. The chapter starting at 9000 gets the same value, because using its own start
    // would pull the chapters apart.
    for (const Case &c : {Case{own, 250, 210, u"clip"}, Case{phone, -4000, -4040, u"native"},
                          // both chapters of one group share the offset of its earliest start
                          Case{plain, 500 - 7000, 500 - 40 - 7000, u"reference"},
                          Case{plainLater, 500 - 7000, 500 - 40 - 7000, u"reference"}}) {
        SCOPED_TRACE(c.clip.localPath.toStdString());
        EXPECT_EQ(alignment.clipOffsetMs(c.clip), c.offset);
        EXPECT_EQ(lagged.clipOffsetMs(c.clip), c.laggedOffset);
        EXPECT_EQ(alignment.placementOf(c.clip), QString::fromUtf16(c.placement));
    }
}

TEST(SessionVideoAlignment, ReferenceWithItsOwnOffsetCarriesItToGroupsWithoutOne)
{
    const SessionVideoSegment reference = alignClip("ref", 2000, "gopro", 300);
    const SessionVideoSegment other = alignClip("other", 5000);
    const SessionVideoAlignment alignment
        = SessionVideoAlignment::resolve(reference, {reference, other}, std::nullopt, std::nullopt, 0);
    EXPECT_EQ(alignment.placement(), u"clip");
    EXPECT_EQ(alignment.referenceOffsetMs(), 300);
    // With an own offset, the reference becomes the calibrated group itself, and the summary's
    // offset of 0 is not used.
    EXPECT_EQ(alignment.calibratedGroupKey(), QStringLiteral("ref"));
    EXPECT_EQ(alignment.calibrationOffsetMs(), 300);
    EXPECT_EQ(alignment.calibratedAnchorStartMs(), 2000);
    EXPECT_TRUE(alignment.calibratesReference());
    // 300 + 2000 - 5000 = -2700: the other group starts 3000 ms after the reference, so its offset
    // is 3000 ms lower.
    EXPECT_EQ(alignment.clipOffsetMs(other), 300 + 2000 - 5000);
    EXPECT_EQ(alignment.placementOf(other), u"calibration");
}

TEST(SessionVideoAlignment, AnOwnOffsetFromAnOlderCalibrationGivesWayToTheSummary)
{
    SessionVideoSegment reference = alignClip("ref", 2000, "gopro", 300, "GX010042.MP4");
    // The clip's offset of 300 was stored under this id. The summary below carries "new", so 300
    // is outdated and the summary's 800 wins.
    reference.summaryAlignmentId = "old";
    // The footage name matches despite the leading space and the lower case. Without a name, the
    // summary's calibration falls to the reference.
    for (const std::optional<QString> &footageId : {std::optional<QString>(" gx010042.mp4"), std::optional<QString>()}) {
        const SessionVideoAlignment alignment
            = SessionVideoAlignment::resolve(reference, {reference}, footageId, QStringLiteral("new"), 800);
        EXPECT_EQ(alignment.placement(), u"calibration");
        EXPECT_EQ(alignment.referenceOffsetMs(), 800);
        EXPECT_EQ(alignment.calibratedGroupKey(), QStringLiteral("ref"));
    }
    // The same id: the clip's own offset stands.
    reference.summaryAlignmentId = "new";
    EXPECT_EQ(SessionVideoAlignment::resolve(reference, {reference}, std::nullopt, QStringLiteral("new"), 800).referenceOffsetMs(),
              300);
}

TEST(SessionVideoAlignment, SummaryCalibrationOfAnotherGroupPlacesTheRest)
{
    // Found through the summary's footage name, so this group carries the 700 although it is not
    // the reference.
    const SessionVideoSegment calibrated = alignClip("cal", 1000, "gopro", std::nullopt, "GX01.MP4");
    const SessionVideoSegment phoneRef = alignClip("phoneRef", 3000, "phoneFront", std::nullopt, "front.mp4");
    const SessionVideoSegment plainRef = alignClip("plainRef", 3000, "dji", std::nullopt, "dji.mp4");
    const SessionVideoSegment third = alignClip("third", 6000, "gopro");
    const SessionVideoSegment phoneGroup = alignClip("phones", 8000, "phoneRear");
    const QList<SessionVideoSegment> clips{calibrated, phoneRef, plainRef, third, phoneGroup};

    // A phone reference without an own offset keeps its own clock, which gives minus its start,
    // -3000. It must not be saved on the summary, whose calibration belongs to "cal".
    const SessionVideoAlignment phoneAligned
        = SessionVideoAlignment::resolve(phoneRef, clips, QStringLiteral("gx01.mp4"), std::nullopt, 700);
    EXPECT_EQ(phoneAligned.placement(), u"native");
    EXPECT_EQ(phoneAligned.referenceOffsetMs(), -3000);
    EXPECT_EQ(phoneAligned.calibratedGroupKey(), QStringLiteral("cal"));
    EXPECT_FALSE(phoneAligned.savesReferenceOnSummary());

    const SessionVideoAlignment plainAligned
        = SessionVideoAlignment::resolve(plainRef, clips, QStringLiteral("gx01.mp4"), std::nullopt, 700);
    // This reference has no offset, is no phone clip and is not the calibrated footage, so nothing
    // places it and its own offset reads 0.
    EXPECT_EQ(plainAligned.placement(), u"uncalibrated");
    EXPECT_EQ(plainAligned.referenceOffsetMs(), 0);
    for (const SessionVideoAlignment &alignment : {phoneAligned, plainAligned}) {
        EXPECT_EQ(alignment.clipOffsetMs(calibrated), 700);
        // 700 + 1000 - 6000 = -4300, whichever reference was chosen.
        EXPECT_EQ(alignment.clipOffsetMs(third), 700 + 1000 - 6000);
        // a phone group stays on its own clock while the calibrated clip is not a phone's
        EXPECT_EQ(alignment.clipOffsetMs(phoneGroup), -8000);
        EXPECT_EQ(alignment.placementOf(phoneGroup), u"native");
    }
}

TEST(SessionVideoAlignment, DerivedCopiesKeepTheirInvariants)
{
    const SessionVideoSegment reference = alignClip("ref", 2000, "gopro", 300);
    const SessionVideoAlignment alignment = SessionVideoAlignment::resolve(reference, {reference}, std::nullopt, std::nullopt, 0);
    // Changes that change nothing, a zero lag or the present offset, must leave an equal value;
    // the placement stays "clip" in the second case.
    EXPECT_EQ(alignment.withPhoneClockLag(0), alignment);
    EXPECT_EQ(alignment.withReferenceOffset(300), alignment);

    const SessionVideoAlignment lagged = alignment.withPhoneClockLag(25);
    // 300 - 25 = 275. Reference and calibration move together because they are the same group
    // here.
    EXPECT_EQ(lagged.referenceOffsetMs(), 275);
    EXPECT_EQ(lagged.calibrationOffsetMs(), 275);
    // A zero lag is still accepted after a real one. Only a second non-zero lag throws, since
    // subtracting it again would shift the clips twice.
    EXPECT_EQ(lagged.withPhoneClockLag(0), lagged);
    try {
        (void)lagged.withPhoneClockLag(25);
        ADD_FAILURE() << "a second lag was applied";
    } catch (const SessionVideoAlignmentStateError &e) {
        EXPECT_STREQ(e.what(), "The phone-clock lag is already applied.");
    }

    // The reference calibrates itself, so a new offset becomes the session's calibration.
    const SessionVideoAlignment moved = alignment.withReferenceOffset(900);
    EXPECT_EQ(moved.placement(), u"calibration");
    EXPECT_EQ(moved.calibrationOffsetMs(), 900);
    // The anchor stays at the group's start; only the offset moves.
    EXPECT_EQ(moved.calibratedAnchorStartMs(), 2000);

    // Calibrated elsewhere: the offset stays the clip's own.
    const SessionVideoSegment calibrated = alignClip("cal", 1000, "gopro", std::nullopt, "GX01.MP4");
    // Has an own offset of 100 while "cal" carries the session's calibration of 700, so moving
    // this one to 150 must leave the 700 alone.
    const SessionVideoSegment other = alignClip("other", 3000, "gopro", 100);
    const SessionVideoAlignment elsewhere
        = SessionVideoAlignment::resolve(other, {calibrated, other}, QStringLiteral("GX01.MP4"), std::nullopt, 700);
    const SessionVideoAlignment ownMoved = elsewhere.withReferenceOffset(150);
    EXPECT_EQ(ownMoved.placement(), u"clip");
    EXPECT_EQ(ownMoved.calibratedGroupKey(), QStringLiteral("cal"));
    EXPECT_EQ(ownMoved.calibrationOffsetMs(), 700);
}

TEST(SessionVideoAlignment, EqualInputsGiveEqualValuesWhateverTheClipOrder)
{
    const SessionVideoSegment a = alignClip("a", 1000);
    const SessionVideoSegment b = alignClip("b", 2000);
    const SessionVideoSegment c = alignClip("c", 3000);
    const SessionVideoAlignment one = SessionVideoAlignment::resolve(a, {a, b, c}, std::nullopt, std::nullopt, 40);
    const SessionVideoAlignment two = SessionVideoAlignment::resolve(a, {c, b, a}, std::nullopt, std::nullopt, 40);
    EXPECT_EQ(one, two);
    // Equal values must hash alike, or they would be held as separate keys in a QSet or QHash.
    EXPECT_EQ(qHash(one), qHash(two));
    // Dropping "c" leaves the reference and the offset as they were, yet the values differ:
    // equality covers the other groups too.
    EXPECT_NE(one, SessionVideoAlignment::resolve(a, {a, b}, std::nullopt, std::nullopt, 40));
}

} // namespace
} // namespace quintrel
