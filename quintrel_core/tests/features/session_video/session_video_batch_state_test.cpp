/*
 * Checks the planning of a batch import and the state that tracks its run. planSessionVideoBatch
 * turns match sets into entries, removing footage a session already holds and giving each file to
 * at most one session. The state's methods then return changed copies as the user checks sessions
 * and chooses footage, and as imports finish. Candidates are shared pointers, and selections refer
 * to them by identity, so the tests compare pointers and not contents.
 */
#include "quintrel_core/features/session_video/domain/session_video_batch_state.h"

#include "quintrel_core/tests/features/session/session_fixtures.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using Picks = QList<QList<qsizetype>>; // per session: ranks of the selected candidates

// Sessions last 20 minutes and start at an offset from a fixed UTC time, so starts 30 minutes
// apart do not overlap. The planner uses the start to decide who claims first.
SessionRecordingSummary batchSession(const char *id, int startMinute)
{
    SessionRecordingSummary session = testing::sampleSession();
    session.id = QString::fromLatin1(id);
    session.startedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC).addSecs(startMinute * 60);
    session.stoppedAt = session.startedAt.addSecs(20 * 60);
    return session;
}

// sizeBytes is the size of each file, and the total is that times the number of names. An empty
// list gives a candidate without files and with a total of 0.
VideoImportMatchPtr batchFootage(QStringList names, double confidence, qint64 sizeBytes = 1000)
{
    auto match = std::make_shared<VideoImportMatch>();
    for (const QString &name : names)
        match->segments.append({.file = {QStringLiteral("100GOPRO"), name, sizeBytes, 60'000}});
    match->confidence = confidence;
    match->score = confidence;
    match->totalBytes = sizeBytes * names.size();
    return match;
}

// Builds a match with a single chunk of 60 seconds. The overlap is fixed at 60'000 ms and does not
// follow coverage, which is the value the tests vary.
AudioImportMatchPtr batchAudio(double coverage, const char *name = "ZOOM0001.WAV", std::optional<QDateTime> start = {})
{
    auto match = std::make_shared<AudioImportMatch>();
    match->chunks = {{{QStringLiteral("REC"), QString::fromLatin1(name), 1000, 60'000}, start}};
    match->coverage = coverage;
    match->overlapMs = 60'000;
    return match;
}

// The remaining lists start empty. Tests that need linked clips, audio matches or tracks assign
// them by name afterwards.
SessionVideoMatchSet batchSet(const char *id, int startMinute, bool hasLinkedVideo, QList<VideoImportMatchPtr> matches)
{
    return {batchSession(id, startMinute), std::move(matches), hasLinkedVideo, {}, {}, {}};
}

Picks selectedRanks(const QList<SessionVideoBatchEntry> &entries)
{
    Picks picks;
    for (const SessionVideoBatchEntry &entry : entries) {
        QList<qsizetype> ranks;
        // indexOf compares pointers. A selection that is not one of the entry's own candidates
        // gives -1 and so fails the comparison with the expected ranks.
        for (const VideoImportMatchPtr &selected : entry.selectedMatches)
            ranks.append(entry.matches.indexOf(selected));
        picks.append(ranks);
    }
    return picks;
}

TEST(PlanSessionVideoBatch, HandsEachFileToOneSession)
{
    struct Case {
        const char *name;
        QList<SessionVideoMatchSet> sets;
        Picks picks;
    };
    // Sessions first claim their best free candidate, those without linked video before the others
    // and then by start time. What is left goes out by confidence across sessions. In the fifth
    // case a takes GX01 and b takes GX02; then GX05 goes to b, whose 0.7 beats 0.6, and a still
    // gets GX06. In the seventh, a's claim on GX01 blocks b's two-file candidate at 0.95, so b
    // falls back to GX03 at exactly 0.5, the lowest confidence allowed. A NaN confidence is never
    // chosen.
    const QList<Case> cases = {
        {"a session without linked video wins a shared file",
            {batchSet("a", 0, true, {batchFootage({"GX01.MP4"}, 0.9)}),
                batchSet("b", 30, false, {batchFootage({"GX01.MP4"}, 0.8)})},
            {{}, {0}}},
        {"with equal flags the earlier session wins",
            {batchSet("a", 30, false, {batchFootage({"GX01.MP4"}, 0.9)}),
                batchSet("b", 0, false, {batchFootage({"GX01.MP4"}, 0.9)})},
            {{}, {0}}},
        {"a candidate below 0.5 is never chosen", {batchSet("a", 0, false, {batchFootage({"GX01.MP4"}, 0.49)})}, {{}}},
        {"a candidate without files is never chosen", {batchSet("a", 0, false, {batchFootage({}, 0.9)})}, {{}}},
        {"other candidates go out by confidence across sessions",
            {batchSet("a", 0, false,
                 {batchFootage({"GX01.MP4"}, 0.9), batchFootage({"GX05.MP4"}, 0.6), batchFootage({"GX06.MP4"}, 0.55)}),
                batchSet("b", 30, false, {batchFootage({"GX02.MP4"}, 0.9), batchFootage({"GX05.MP4"}, 0.7)})},
            {{0, 2}, {0, 1}}},
        {"equal confidence goes to the session that claims first",
            {batchSet("a", 0, false, {batchFootage({"GX01.MP4"}, 0.9), batchFootage({"GX05.MP4"}, 0.6)}),
                batchSet("b", 30, false, {batchFootage({"GX02.MP4"}, 0.9), batchFootage({"GX05.MP4"}, 0.6)})},
            {{0, 1}, {0}}},
        {"a session that lost its best candidate takes a later one",
            {batchSet("a", 0, false, {batchFootage({"GX01.MP4"}, 0.9)}),
                batchSet(
                    "b", 30, false, {batchFootage({"GX01.MP4", "GX02.MP4"}, 0.95), batchFootage({"GX03.MP4"}, 0.5)})},
            {{0}, {1}}},
        {"a file shared by two chapters blocks the whole candidate",
            {batchSet("a", 0, false, {batchFootage({"GX01.MP4"}, 0.9), batchFootage({"GX02.MP4", "GX01.MP4"}, 0.8)})},
            {{0}}},
        {"selections keep the ranked order",
            {batchSet("a", 0, false,
                {batchFootage({"GX01.MP4"}, 0.9), batchFootage({"GX02.MP4"}, 0.6), batchFootage({"GX03.MP4"}, 0.8),
                    batchFootage({"GX04.MP4"}, std::numeric_limits<double>::quiet_NaN())})},
            {{0, 1, 2}}},
    };
    for (const Case &c : cases) {
        const QList<SessionVideoBatchEntry> entries = planSessionVideoBatch(c.sets);
        // The loop below indexes c.sets by entry, so the sizes must agree before it starts.
        ASSERT_EQ(entries.size(), c.sets.size()) << c.name;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            // Entries keep the order of the input, even where a later set claims first, as in the
            // second case.
            EXPECT_EQ(entries[i].session.id, c.sets[i].session.id) << c.name;
            EXPECT_EQ(entries[i].matches, c.sets[i].matches) << c.name; // losers stay listed
            EXPECT_EQ(entries[i].isChecked, !entries[i].selectedMatches.isEmpty()) << c.name;
            // Some sets have hasLinkedVideo set but list no linked segments. The flag affects who
            // claims first; it does not count as footage already linked.
            EXPECT_FALSE(entries[i].hasAlreadyLinkedFootage) << c.name;
        }
        EXPECT_EQ(selectedRanks(entries), c.picks) << c.name;
    }
}

// Folder, name and size repeat what batchFootage writes by default, so that the planner recognises
// the clip as the same file.
SessionVideoSegment batchLinkedClip(const char *name)
{
    SessionVideoSegment segment;
    segment.sourceFolder = QStringLiteral("100GOPRO");
    segment.sourceFileName = QString::fromLatin1(name);
    segment.fileSizeBytes = 1000;
    return segment;
}

TEST(PlanSessionVideoBatch, LeavesOutWhatSessionsHold)
{
    const VideoImportMatchPtr allLinked = batchFootage({"GX01.MP4"}, 0.9);
    const VideoImportMatchPtr halfLinked = batchFootage({"GX02.MP4", "GX03.MP4"}, 0.9);
    SessionVideoMatchSet skipped = batchSet("skipped", 0, true, {allLinked});
    // This was the set's single file, so nothing remains to import and the entry is marked as
    // skipped.
    skipped.linkedSegments = {batchLinkedClip("GX01.MP4")};
    SessionVideoMatchSet shrunk = batchSet("shrunk", 30, true, {halfLinked});
    // Covers one file of two. The candidate must survive with GX03 alone.
    shrunk.linkedSegments = {batchLinkedClip("GX02.MP4")};
    SessionVideoMatchSet empty = batchSet("empty", 60, false, {});

    SessionVideoMatchSet audio = batchSet("audio", 90, false, {});
    const QDateTime audioStart = audio.session.startedAt;
    // 0.5 and 0.49 straddle the coverage needed for automatic selection. The third match would
    // qualify at 0.9 but is already held as a track.
    const AudioImportMatchPtr half = batchAudio(0.5, "A.WAV", audioStart);
    const AudioImportMatchPtr weak = batchAudio(0.49, "B.WAV", audioStart);
    const AudioImportMatchPtr held = batchAudio(0.9, "C.WAV", audioStart);
    audio.audioMatches = {half, weak, held};
    SessionAudioTrackFields track;
    track.id = QStringLiteral("t1");
    track.fingerprint = QStringLiteral("size:1");
    track.label = QStringLiteral("C.WAV");
    // The track counts microseconds and the chunk milliseconds: both are one minute. Label and
    // start also agree with the chunk of C.WAV.
    track.durationUs = 60'000'000;
    track.recordingStartedAtMs = audioStart.toMSecsSinceEpoch();
    audio.audioTracks = {SessionAudioTrack(track)};

    const auto entries = planSessionVideoBatch({skipped, shrunk, empty, audio});
    ASSERT_EQ(entries.size(), 4);

    EXPECT_TRUE(entries[0].matches.isEmpty());
    // True when linked footage is the reason that no candidate is left. The shrunk entry also lost
    // a file but still has something to import, so there it is false.
    EXPECT_TRUE(entries[0].hasAlreadyLinkedFootage);
    EXPECT_EQ(entries[0].result, SessionVideoBatchEntryResult::skipped);
    EXPECT_FALSE(entries[0].isChecked);
    EXPECT_FALSE(entries[0].isEligible());
    EXPECT_EQ(entries[0].linkedVideo, SessionLinkedVideo::imported);

    ASSERT_EQ(entries[1].matches.size(), 1);
    // A new match object replaces the shrunk candidate. The original is shared and must keep its
    // two segments.
    EXPECT_NE(entries[1].matches[0], halfLinked);
    EXPECT_EQ(entries[1].matches[0]->segments.size(), 1);
    EXPECT_EQ(entries[1].selectedMatches, entries[1].matches);
    EXPECT_FALSE(entries[1].hasAlreadyLinkedFootage);
    EXPECT_EQ(entries[1].result, SessionVideoBatchEntryResult::pending);
    EXPECT_TRUE(entries[1].willImport());

    // Without any candidates from the start, the entry stays pending and is not marked as skipped,
    // though it cannot be checked either.
    EXPECT_EQ(entries[2].result, SessionVideoBatchEntryResult::pending);
    EXPECT_FALSE(entries[2].isChecked);
    EXPECT_FALSE(entries[2].isEligible());
    EXPECT_EQ(entries[2].linkedVideo, SessionLinkedVideo::none);

    // The held match leaves the list altogether, while the weak one stays on offer without being
    // selected.
    EXPECT_EQ(entries[3].audioMatches, (QList<AudioImportMatchPtr> {half, weak}));
    EXPECT_EQ(entries[3].selectedAudioMatches, (QList<AudioImportMatchPtr> {half}));
    EXPECT_TRUE(entries[3].isChecked);
    EXPECT_TRUE(entries[3].willImport());
}

TEST(SessionVideoMatchSet, TellsWhatVideoTheSessionHas)
{
    SessionVideoSegment phone;
    phone.sourceId = CameraSourceIds::phoneRear.toString();
    // The group id derived from the phone source marks the clip as one recorded by the app, as
    // opposed to imported footage.
    phone.groupId = recordedPhoneClipGroupId(phone.sourceId);
    const SessionVideoSegment camera = batchLinkedClip("GX01.MP4");

    SessionVideoMatchSet set = batchSet("a", 0, false, {});
    set.linkedSegments = {phone};
    // Without the flag the answer is none, even though a segment is listed.
    EXPECT_EQ(set.linkedVideo(), SessionLinkedVideo::none);
    set.hasLinkedVideo = true;
    EXPECT_EQ(set.linkedVideo(), SessionLinkedVideo::phoneRecordingOnly);
    set.linkedSegments = {phone, camera};
    EXPECT_EQ(set.linkedVideo(), SessionLinkedVideo::imported);
    set.linkedSegments = {};
    // With the flag set and no segments to tell the kind, the answer falls to imported.
    EXPECT_EQ(set.linkedVideo(), SessionLinkedVideo::imported);
}

// Makes two entries, "a" and "b", with the same candidates and nothing selected, so that a test
// can change one and see that the other stays as it was.
SessionVideoBatchState plannedBatch(const QList<VideoImportMatchPtr> &matches, bool checked)
{
    SessionVideoBatchEntry entry;
    entry.session = batchSession("a", 0);
    entry.matches = matches;
    entry.isChecked = checked;
    SessionVideoBatchEntry other = entry;
    other.session.id = QStringLiteral("b");
    SessionVideoBatchState state;
    state.entries = {entry, other};
    return state;
}

TEST(SessionVideoBatchState, ChecksAndChoicesFollowEligibility)
{
    const VideoImportMatchPtr first = batchFootage({"GX01.MP4", "GX02.MP4"}, 0.9);
    // Shares GX02.MP4 with the first candidate, so the two can never be selected together.
    const VideoImportMatchPtr sharing = batchFootage({"GX02.MP4"}, 0.8);
    const VideoImportMatchPtr third = batchFootage({"GX03.MP4"}, 0.7);
    const QString a = QStringLiteral("a");

    // An entry without candidates is not eligible, and a request to check it is ignored.
    const SessionVideoBatchState empty = plannedBatch({}, false);
    EXPECT_FALSE(empty.withSessionChecked(a, true).entries[0].isChecked);
    EXPECT_FALSE(empty.hasImportableSessions());

    const SessionVideoBatchState unchecked = plannedBatch({first, sharing, third}, false);
    EXPECT_TRUE(unchecked.withSessionChecked(a, true).entries[0].isChecked);
    EXPECT_FALSE(unchecked.withSessionChecked(a, true).entries[1].isChecked);
    EXPECT_FALSE(unchecked.withSessionChecked(a, true).withSessionChecked(a, false).entries[0].isChecked);

    const auto chosen = unchecked.withChosenMatches(a, {first, sharing, third});
    // Choices are taken in order and a candidate that reuses a file is dropped: first claims GX01
    // and GX02, sharing needs GX02, and third is free.
    EXPECT_EQ(chosen.entries[0].selectedMatches, (QList<VideoImportMatchPtr> {first, third}));
    EXPECT_TRUE(chosen.entries[0].isChecked); // a first choice checks the session
    EXPECT_TRUE(chosen.entries[1].selectedMatches.isEmpty());
    // With footage already chosen, another choice keeps the user's check.
    const auto unticked = chosen.withSessionChecked(a, false);
    EXPECT_FALSE(unticked.withChosenMatches(a, {sharing}).entries[0].isChecked);
    EXPECT_FALSE(unticked.withChosenAudioMatches(a, {batchAudio(0.9)}).entries[0].isChecked);
    EXPECT_FALSE(unticked.withChosenMatches(a, {}).entries[0].isChecked);

    // Clearing the video leaves the check in place, so a checked entry can have nothing to import.
    // Callers need willImport() to tell.
    const auto cleared = chosen.withoutChosenVideo(a);
    EXPECT_TRUE(cleared.entries[0].selectedMatches.isEmpty());
    EXPECT_TRUE(cleared.entries[0].isChecked);
    EXPECT_FALSE(cleared.entries[0].willImport());

    const AudioImportMatchPtr audio = batchAudio(0.9);
    const auto noVideo = unchecked.withChosenAudioMatches(a, {audio});
    EXPECT_EQ(noVideo.entries[0].selectedAudioMatches, (QList<AudioImportMatchPtr> {audio}));
    EXPECT_TRUE(noVideo.entries[0].isChecked);
    // An empty choice is no first choice and must not check the session.
    EXPECT_FALSE(unchecked.withChosenAudioMatches(a, {}).entries[0].isChecked);
}

TEST(SessionVideoBatchState, RunsAdvanceByIdentityAndCount)
{
    const VideoImportMatchPtr first = batchFootage({"GX01.MP4"}, 0.9);
    // Same contents, different object. A removal that compared contents would drop both twins at
    // once.
    const VideoImportMatchPtr twin = std::make_shared<VideoImportMatch>(*first);
    const VideoImportMatchPtr other = batchFootage({"GX03.MP4"}, 0.7);
    const AudioImportMatchPtr audio = batchAudio(0.9);
    const AudioImportMatchPtr audioTwin = std::make_shared<AudioImportMatch>(*audio);
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");

    SessionVideoBatchState state = plannedBatch({first, twin, other}, true);
    state.entries[0].selectedMatches = {first, twin};
    state.entries[0].audioMatches = {audio, audioTwin};
    state.entries[0].selectedAudioMatches = {audio, audioTwin};
    state.entries[1].selectedMatches = {other};
    SessionVideoBatchEntry unchecked = state.entries[1];
    unchecked.session.id = QStringLiteral("c");
    // Unchecked but with two selections: none of the counts below may include it.
    unchecked.isChecked = false;
    unchecked.selectedMatches = {other, other};
    state.entries.append(unchecked);

    EXPECT_EQ(state.checkedCount(), 2);
    EXPECT_EQ(state.checkedEntries(), (QList<SessionVideoBatchEntry> {state.entries[0], state.entries[1]}));
    // Two selections in "a" and one in "b". The two in the unchecked "c" do not count.
    EXPECT_EQ(state.checkedVideoCount(), 3);
    EXPECT_EQ(state.pendingVideoCount(), 3);
    EXPECT_TRUE(state.hasImportableSessions());

    const auto running = state.copyWith({.status = SessionVideoBatchStatus::downloading,
        .currentSessionId = a,
        .currentIndex = 1,
        .selectedTotal = 2,
        .completedCount = 0});
    EXPECT_EQ(running.entries, state.entries);
    EXPECT_EQ(running.currentSessionId, a);
    // Fields left out of the change keep their value. An empty id therefore needs its own clear
    // flag, because leaving it out means "keep".
    EXPECT_EQ(running.copyWith({}).currentSessionId, a);
    EXPECT_EQ(running.progress, VideoImportProgress {});
    // Clearing wins over a new id.
    EXPECT_EQ(running.copyWith({.currentSessionId = b, .clearCurrentSessionId = true}).currentSessionId, std::nullopt);

    const auto importing = running.withEntryResult(a, SessionVideoBatchEntryResult::importing);
    EXPECT_EQ(importing.entries[0].result, SessionVideoBatchEntryResult::importing);
    EXPECT_EQ(importing.entries[1].result, SessionVideoBatchEntryResult::pending);
    EXPECT_EQ(importing.status, SessionVideoBatchStatus::downloading);

    const auto videoDone = importing.withImportedVideo(a, first);
    // Exactly the finished match leaves the selection, and its twin stays to be imported. The
    // session now counts as having imported video, while "b" is untouched.
    EXPECT_EQ(videoDone.entries[0].selectedMatches, (QList<VideoImportMatchPtr> {twin}));
    EXPECT_EQ(videoDone.entries[0].linkedVideo, SessionLinkedVideo::imported);
    EXPECT_EQ(videoDone.entries[1].linkedVideo, SessionLinkedVideo::none);
    // The second twin is removed this time, so taking out simply the first equal entry would fail.
    // The candidate list keeps both.
    const auto audioDone = videoDone.withImportedAudio(a, audioTwin);
    EXPECT_EQ(audioDone.entries[0].selectedAudioMatches, (QList<AudioImportMatchPtr> {audio}));
    EXPECT_EQ(audioDone.entries[0].audioMatches.size(), 2);

    const auto imported = audioDone.withEntryResult(a, SessionVideoBatchEntryResult::imported);
    // An entry with a final result is no longer pending, although twin is still selected in it.
    // That leaves the one video of "b".
    EXPECT_EQ(imported.pendingImports(), (QList<SessionVideoBatchEntry> {imported.entries[1]}));
    EXPECT_EQ(imported.pendingVideoCount(), 1);
    // The check outlives the import, so the total of the run does not shrink as sessions finish.
    EXPECT_EQ(imported.checkedCount(), 2);
}

} // namespace
} // namespace quintrel
