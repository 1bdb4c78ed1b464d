/*
 * Checks the edits that apply to a whole clip group: mirroring, rotating and framing. Each call
 * takes a group id and the segment list and yields the applied value together with a new list, or
 * nothing when the group has no segment. The new value is worked out once and written to every
 * chapter of the group, while other groups and the list order stay as they were.
 */
#include "quintrel_core/features/session_video/domain/session_video_clip_transform.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The path is unique per group and index, which lets the helper below detect reordering.
SessionVideoSegment chapter(const char *group, qint64 index, bool mirror = false, qint64 turns = 0)
{
    SessionVideoSegment s;
    s.groupId = QString::fromLatin1(group);
    s.chapterIndex = index;
    s.localPath = QStringLiteral("/f/%1-%2.mp4").arg(s.groupId).arg(index);
    s.mirrorImage = mirror;
    s.rotationQuarterTurns = turns;
    return s;
}

// The group's second chapter is listed before its first: the first in list order leads.
const QList<SessionVideoSegment> kClips
    = {chapter("other", 1, true, 2), chapter("cam", 2, true, 3), chapter("cam", 1, false, 1), chapter("other", 2)};

// For segments of cam only the path is compared, so each test must check the changed fields
// itself. The group id is fixed here.
void expectOnlyGroupChanged(const QList<SessionVideoSegment> &before, const QList<SessionVideoSegment> &after)
{
    // A failed ASSERT leaves only this helper, not the calling test, but it does keep the loop
    // from indexing past a shorter list.
    ASSERT_EQ(after.size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].localPath, before[i].localPath);
        if (before[i].groupId != u"cam") {
            EXPECT_EQ(after[i], before[i]);
        }
    }
}

TEST(SessionVideoClipTransform, UnknownGroupChangesNothing)
{
    EXPECT_FALSE(toggleSessionVideoClipMirror(QStringLiteral("none"), kClips));
    EXPECT_FALSE(rotateSessionVideoClip(QStringLiteral("none"), kClips));
    EXPECT_FALSE(frameSessionVideoClip({}, QStringLiteral("none"), kClips));
    EXPECT_FALSE(rotateSessionVideoClip(QStringLiteral("cam"), {}));
}

TEST(SessionVideoClipTransform, MirrorAndRotationStartFromTheFirstChapterInListOrder)
{
    const auto mirrored = toggleSessionVideoClipMirror(QStringLiteral("cam"), kClips);
    ASSERT_TRUE(mirrored);
    // The leader at index 1 is mirrored, so the toggle yields false for both chapters. Flipping
    // each on its own would turn index 2 to true.
    EXPECT_FALSE(mirrored->first);
    EXPECT_FALSE(mirrored->second[1].mirrorImage);
    EXPECT_FALSE(mirrored->second[2].mirrorImage);
    expectOnlyGroupChanged(kClips, mirrored->second);

    // Each result feeds the next call. The leader starts at 3 quarter turns, so the first call
    // wraps to 0 and three more bring it back to 3.
    QList<SessionVideoSegment> clips = kClips;
    QList<qint64> turns;
    for (int i = 0; i < 4; ++i) {
        const auto rotated = rotateSessionVideoClip(QStringLiteral("cam"), clips);
        ASSERT_TRUE(rotated);
        expectOnlyGroupChanged(clips, rotated->second);
        clips = rotated->second;
        turns.append(rotated->first);
        EXPECT_EQ(clips[1].rotationQuarterTurns, rotated->first);
        EXPECT_EQ(clips[2].rotationQuarterTurns, rotated->first);
    }
    EXPECT_EQ(turns, (QList<qint64> {0, 1, 2, 3}));
}

TEST(SessionVideoClipTransform, FramingClampsOnlyTheZoom)
{
    struct Case {
        SessionVideoClipFraming asked;
        SessionVideoClipFraming applied;
    };
    // Zoom is held between 1.0 and 8.0, and NaN becomes 1.0. Pan passes through even at -40 and
    // 900.
    const QList<Case> cases = {
        {{0.1, -0.2, 2.5}, {0.1, -0.2, 2.5}},
        {{0, 0, 0.5}, {0, 0, 1.0}},
        {{0, 0, 12}, {0, 0, 8.0}},
        {{-40, 900, 1}, {-40, 900, 1}},
        {{0, 0, std::nan("")}, {0, 0, 1.0}},
    };
    for (const Case &c : cases) {
        const auto framed = frameSessionVideoClip(c.asked, QStringLiteral("cam"), kClips);
        ASSERT_TRUE(framed);
        EXPECT_EQ(framed->first, c.applied) << c.asked.zoomScale;
        // Positions 1 and 2 hold the two cam chapters in kClips.
        for (const qsizetype i : {1, 2}) {
            EXPECT_EQ(framed->second[i].zoomScale, c.applied.zoomScale);
            EXPECT_EQ(framed->second[i].panX, c.applied.panX);
            EXPECT_EQ(framed->second[i].panY, c.applied.panY);
        }
        expectOnlyGroupChanged(kClips, framed->second);
    }
}

} // namespace
} // namespace quintrel
