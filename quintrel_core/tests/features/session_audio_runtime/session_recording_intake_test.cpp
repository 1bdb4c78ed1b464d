/*
 * Exercises how an imported recording is lined up with a session, by its clock, by loudness that
 * follows the revs, or by sound shared with something already lined up. Each placement test writes
 * a small WAV file, imports it through a runtime's repository, runs the placement and then reads
 * the result back from the repository, the log or the recording library. Offsets follow one rule:
 * position in the recording equals session time plus offset, in microseconds in a track's mapping
 * and in milliseconds in automatic sync results. Scripted decoders supply the sound and the
 * durations, so the bytes on disk matter mainly for their clock. Decoder streams must be set
 * before an import, and reference tracks and loudness envelopes must be stored before the
 * placement that relies on them.
 */
#include "quintrel_core/features/session_audio_runtime/data/session_recording_intake.h"

#include "quintrel_core/features/session_audio/data/recording_loudness_envelope.h"
#include "quintrel_core/features/session_audio/data/session_audio_repository.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_audio_runtime/data/session_recording_auto_sync.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/tests/features/session_audio/session_audio_test_wav.h"
#include "quintrel_core/tests/features/video_sync/engine_sound_fixture.h"
#include "quintrel_core/tests/features/video_sync/in_memory_audio_extractor.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// Samples per second of the WAV files written here. Clock values are counted in samples, so
// 09:59:00 is 35'940 s times 1000, and silent 16-bit audio takes kRate * 2 bytes a second, 600'000
// bytes for five minutes.
constexpr int kRate = 1000;

// The message must match in full. Its position in the log and how often it appears do not matter,
// so this proves that a branch was taken but not in which order.
bool logged(LoggingTestScope &logs, const QString &message)
{
    const std::vector<DiagnosticLogEntry> entries = logs.entries();
    return std::any_of(entries.begin(), entries.end(), [&](const DiagnosticLogEntry &e) { return e.message == message; });
}

// The start is given in local time because the recorder clocks in these tests are wall-clock times
// too; converting to UTC here keeps a 10:00 session and a 09:59 clock one minute apart whatever
// zone the machine is in. The date has to stay equal to the one passed to broadcastWav.
SessionRecordingSummary sessionAt(const QString &id, QTime localStart, qint64 lengthMs)
{
    SessionRecordingSummary s;
    s.id = id;
    s.startedAt = QDateTime(QDate(2026, 5, 1), localStart, Qt::LocalTime).toUTC();
    s.stoppedAt = s.startedAt.addMSecs(lengthMs);
    return s;
}

// Members are built in the order they are declared: the runtime needs the folder and the decoder,
// and the intake needs the runtime. They are destroyed in reverse, so the temporary folder goes
// last.
struct IntakeFixture {
    QTemporaryDir dir;
    // Returns windows without samples, so neither loudness nor shared sound can be worked out from
    // this decoder. Tests that need sound put another one in its place and build their own runtime
    // from it.
    std::shared_ptr<ScriptedAudioDecoder> decoder = std::make_shared<ScriptedAudioDecoder>(
        [](const QString &, int, qint64 start, qint64, int rate) { return AudioPcmWindow{{}, start, rate}; });
    SessionAudioRuntime runtime{[] { return std::nullopt; }, decoder, dir.path()};
    SessionRecordingIntake intake{runtime};

    // Writes the bytes, imports them and returns the one track that results. The duration is what
    // the decoder is told to report, not what the bytes hold: a file with 2000 bytes of audio can
    // pass for a half-hour recording. The checks are EXPECT because gtest's ASSERT macros cannot
    // be used in a function that returns a value.
    SessionAudioTrack imported(const SessionRecordingSummary &session, const QString &name, const QByteArray &bytes,
                               qint64 durationUs)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeTestFile(path, bytes));
        // Has to be set before importFile runs, since this is where the length of the recording
        // comes from.
        decoder->streams = {{0, durationUs, 1}};
        const QList<SessionAudioTrack> made =
            runTask(runtime.repository(session).importFile(path, false, {}, name));
        EXPECT_EQ(made.size(), 1);
        return made.front();
    }
    // Tracks are values, so the one handed to a placement does not show what was saved; tests read
    // it again by id. A missing id fails the test and yields an empty track, which lets the
    // remaining checks run.
    SessionAudioTrack stored(const SessionRecordingSummary &session, const QString &id)
    {
        for (const SessionAudioTrack &t : runtime.repository(session).tracks())
            if (t.id() == id)
                return t;
        ADD_FAILURE() << "no track " << id.toStdString();
        return SessionAudioTrack(SessionAudioTrackFields{});
    }
};

// The recording covers 09:59 to 10:04 and the session 10:00 to 10:02, so session time zero lies 60
// s into the file and the offset is 60'000'000 microseconds.
TEST(SessionRecordingIntakeTest, ABroadcastClockLinesTheRecordingUpAndOffersItToTheNextSession)
{
    LoggingTestScope logs;
    IntakeFixture fx;
    const SessionRecordingSummary first = sessionAt("s1", QTime(10, 0), 120'000);
    // Five minutes of recording from 09:59:00 local time on the session's day.
    const QByteArray bytes = broadcastWav(1, kRate, QByteArray(300 * kRate * 2, '\0'),
                                          quint64(9 * 3600 + 59 * 60) * kRate, "2026-05-01");
    const SessionAudioTrack track = fx.imported(first, "recorder.wav", bytes, 300'000'000);

    const SessionRecordingPlacement placement = runTask(fx.intake.place(first, track, {}, {}));
    EXPECT_EQ(placement, SessionRecordingPlacement::recordingClock);
    const SessionAudioTrack placed = fx.stored(first, track.id());
    EXPECT_TRUE(placed.enabled());
    EXPECT_EQ(placed.recordingStartedAtMs(), first.startedAtUtc().toMSecsSinceEpoch() - 60'000);
    EXPECT_EQ(placed.mapping().offsetUs, 60'000'000);
    EXPECT_EQ(placed.syncSource(), SessionVideoSyncSources::recordingClock.toString());
    EXPECT_TRUE(logged(logs, QStringLiteral("Recording clock read")));

    // Moved by hand and imported again, it keeps the member's place.
    const SessionAudioTrack moved = placed.copyWith({.mapping = AudioTimeMapping{61'000'000}, .syncSource = QStringLiteral("manual")});
    // The hand-set place goes both into the repository and into the argument of the next
    // placement. The answer unplaced then means that nothing was changed: the offset stays at 61 s
    // and does not fall back to the clock's 60 s.
    runTask(fx.runtime.repository(first).update(moved));
    EXPECT_EQ(runTask(fx.intake.place(first, moved, {}, {})), SessionRecordingPlacement::unplaced);
    EXPECT_EQ(fx.stored(first, track.id()).mapping().offsetUs, 61'000'000);

    // Still a single entry after two placements of the same recording.
    ASSERT_EQ(fx.runtime.library().entries().size(), 1);
    const RecordingLibraryEntry entry = fx.runtime.library().entries().front();
    EXPECT_EQ(entry.startSource, QStringLiteral("timecode"));
    EXPECT_TRUE(entry.hasSession(first.storageKey()));

    // A later session inside the recording is offered it, two minutes into the file.
    const SessionRecordingSummary second = sessionAt("s2", QTime(10, 2), 60'000);
    const QList<RecordingSuggestion> offered =
        runTask(fx.runtime.library().suggestionsFor(second, [](const QString &) { return false; }));
    ASSERT_EQ(offered.size(), 1);
    // The file starts at 09:59 and the second session at 10:02, which is 180 s or 180'000 ms.
    EXPECT_EQ(offered.front().offsetMs, 180'000);
}

// The clock covers 15:00 to 15:01 and the session 10:00 to 10:02, so the two never overlap. The
// clock is then dropped as a whole: no start time is saved on the track or in the library, and the
// later methods still get their turn, as the second log message shows.
TEST(SessionRecordingIntakeTest, AClockOffTheSessionLeavesTheRecordingUnplacedButNoted)
{
    LoggingTestScope logs;
    IntakeFixture fx;
    const SessionRecordingSummary session = sessionAt("s1", QTime(10, 0), 120'000);
    // An undated clock at 15:00 for a one-minute recording never meets a 10:00 session.
    const QByteArray bytes = broadcastWav(1, kRate, QByteArray(60 * kRate * 2, '\0'), quint64(15 * 3600) * kRate, "");
    const SessionAudioTrack track = fx.imported(session, "late.wav", bytes, 60'000'000);

    EXPECT_EQ(runTask(fx.intake.place(session, track, {}, {})), SessionRecordingPlacement::unplaced);
    const SessionAudioTrack kept = fx.stored(session, track.id());
    EXPECT_FALSE(kept.recordingStartedAtMs());
    EXPECT_FALSE(kept.syncSource());
    EXPECT_EQ(kept.mapping().offsetUs, 0);
    EXPECT_FALSE(kept.enabled()); // nothing placed it: not heard at a guessed place
    EXPECT_TRUE(logged(logs, QStringLiteral("Recording clock does not fall on this session")));
    EXPECT_TRUE(logged(logs, QStringLiteral("Recording not placed by its sound")));
    // The recording is listed in the library even though its start is unknown.
    ASSERT_EQ(fx.runtime.library().entries().size(), 1);
    EXPECT_FALSE(fx.runtime.library().entries().front().startedAtMs);
}

// A rough engine: revs that wander between 2000 and 8000 without repeating.
std::vector<float> wanderingRpm(int count)
{
    // The values are drawn from a fixed seed, so each run of the test sees the same curve. Each
    // one is a mix of the previous value and a target, both between 2000 and 8000, so the curve
    // never leaves that range.
    std::vector<float> rpm;
    quint32 seed = 12345;
    float target = 4000;
    float value = 4000;
    for (int i = 0; i < count; ++i) {
        if (i % 6 == 0) {
            // The unsigned product wraps at 32 bits, which is well defined. The shift keeps the
            // upper 24 bits, and dividing by 2^24 gives a fraction from 0 up to but not including
            // 1, which is spread over 2000 to 8000.
            seed = seed * 1664525u + 1013904223u;
            target = 2000.0f + float(seed >> 8) / float(1u << 24) * 6000.0f;
        }
        // Moves 30 % of the remaining way at each step. A target lasts six steps, after which
        // 0.7^6, about 12 %, of the gap is left, so the curve bends smoothly and does not jump.
        value += (target - value) * 0.3f;
        rpm.push_back(value);
    }
    return rpm;
}

// Neither a clock nor another track is at hand, so the revs are all that can place this file. The
// session is 600 s long and the recording is declared to be 1800 s, which leaves many wrong places
// to choose from.
TEST(SessionRecordingIntakeTest, ARecordingWithoutAClockIsPlacedWhereItsLoudnessFollowsTheRevs)
{
    LoggingTestScope logs;
    IntakeFixture fx;
    const SessionRecordingSummary session = sessionAt("s1", QTime(10, 0), 600'000);
    const SessionAudioTrack track =
        fx.imported(session, "pocket.wav", canonicalWav(1, 1, kRate, 16, QByteArray(2000, '\0')), 1'800'000'000);

    // Revs every 500 ms; the recorder heard them from 7 minutes into its 30-minute file.
    const std::vector<float> rpm = wanderingRpm(1200);
    // 1200 readings, one each 500 ms, cover exactly the 600 s of the session.
    SessionActivitySignal revs;
    for (int i = 0; i < 1200; ++i) {
        revs.timesMs.push_back(i * 500);
        revs.values.push_back(rpm[size_t(i)]);
    }
    // Session time zero is at 420 s of the file, which is bin 4200 of the envelope; the session
    // ends at bin 10'200.
    constexpr qint64 kOffsetMs = 420'000;
    RecordingLoudnessEnvelope envelope;
    quint32 noise = 99;
    // One bin stands for 100 ms, so 18'000 bins fill the 30 minutes the decoder reported for this
    // file.
    for (int bin = 0; bin < 18'000; ++bin) {
        noise = noise * 1664525u + 1013904223u;
        // Between 0 and 4, small against the 30 that the revs can add, so the match is noisy but
        // still clear.
        const float hiss = float(noise >> 8) / float(1u << 24) * 4.0f;
        const qint64 sessionMs = qint64(bin) * 100 - kOffsetMs;
        // The range check also guards the index: the last session millisecond, 599'999, gives
        // reading 1199 of 1200. Outside the session the level stays at idle.
        const float engine = sessionMs >= 0 && sessionMs < 600'000 ? rpm[size_t(sessionMs / 500)] : 2000.0f;
        // 2000 revs map to -50 and 8000 to -20, before the hiss is added.
        envelope.levels.push_back(-50.0f + (engine - 2000.0f) / 6000.0f * 30.0f + hiss);
    }
    // The fixture's decoder delivers no samples, so the loudness has to come from this stored
    // envelope. It must be written under the track's own key before the placement looks for it.
    runTask(fx.runtime.envelopes().write(sessionRecordingEnvelopeKey(track), envelope));

    const auto activity = [revs] { return std::vector<SessionActivitySignal>{revs}; };
    EXPECT_EQ(runTask(fx.intake.place(session, track, activity, {})), SessionRecordingPlacement::loudness);
    const SessionAudioTrack placed = fx.stored(session, track.id());
    // Compared exactly, unlike the matches by sound below, which are allowed 25 ms.
    EXPECT_EQ(placed.mapping().offsetUs, kOffsetMs * 1000);
    EXPECT_EQ(placed.syncSource(), SessionVideoSyncSources::loudness.toString());
    EXPECT_TRUE(logged(logs, QStringLiteral("Recording placed by loudness")));
    // The library keeps the estimate as the recording's start.
    ASSERT_EQ(fx.runtime.library().entries().size(), 1);
    EXPECT_EQ(fx.runtime.library().entries().front().startSource, QStringLiteral("estimated"));
    // 420 s before the 10:00 session, so 09:53:00.
    EXPECT_EQ(fx.runtime.library().entries().front().startedAtMs,
              session.startedAtUtc().toMSecsSinceEpoch() - kOffsetMs);
}

// The same engine and road noise heard by two recorders: sample i of the session's sound.
float sharedSound(qint64 sessionSample)
{
    // A pure function of the sample's position in the session: two recorders with different
    // offsets get the same value for the same moment, while neighbouring samples have nothing in
    // common, which leaves one clear place where the sounds agree. Positions before the session
    // are negative and wrap to large unsigned numbers, so they have a sound as well.
    quint64 x = quint64(sessionSample) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    // The remainder runs from 0 to 19'999, so the result lies between -0.5 and just under 0.5.
    return float(x % 20000) / 20000.0f - 0.5f;
}

// Both files hear the same session, the reference from an offset of 30 s and the target from 45 s.
// With no clock in the file and no revs passed in, the shared sound is what is left to place the
// target.
TEST(SessionRecordingIntakeTest, ARecordingWithoutAClockIsPlacedByTheSoundItSharesWithOneLinedUp)
{
    LoggingTestScope logs;
    IntakeFixture fx;
    constexpr qint64 kReferenceOffsetMs = 30'000;
    constexpr qint64 kTargetOffsetMs = 45'000;
    fx.decoder = std::make_shared<ScriptedAudioDecoder>([](const QString &path, int, qint64 start, qint64 duration,
                                                           int rate) {
        // The end of the path decides which recorder is heard; a path that does not end in
        // reference.wav gets the target's offset.
        const qint64 offsetMs = path.endsWith("reference.wav") ? kReferenceOffsetMs : kTargetOffsetMs;
        AudioPcmWindow w{{}, start, rate};
        // Turns a position in the file into a sample of the session. At 8000 samples a second, a
        // target window starting at 45 s gives 360'000 - 360'000 = 0, the first sample of the
        // session; an earlier window starts below zero.
        const qint64 first = start * rate / 1'000'000 - offsetMs * rate / 1000;
        for (qint64 i = 0; i < duration * rate / 1'000'000; ++i) {
            const float v = sharedSound(first + i);
            // Two equal samples for each moment, one per channel, to go with the two channels in
            // the stream set below.
            w.samples.push_back(v);
            w.samples.push_back(v);
        }
        return w;
    });
    // The fixture's runtime was built with the silent decoder, so this test needs its own. It
    // keeps its data in a subfolder, apart from the source files written next to it.
    SessionAudioRuntime runtime{[] { return std::nullopt; }, fx.decoder, fx.dir.filePath("store")};
    SessionRecordingIntake intake{runtime};
    const SessionRecordingSummary session = sessionAt("s1", QTime(10, 0), 240'000);
    const auto import = [&](const QString &name) {
        const QString path = fx.dir.filePath(name);
        // The length follows the name: 1300 bytes for reference.wav and 1700 for
        // pocket-target.wav, so the two files differ in content as well as in name.
        EXPECT_TRUE(writeTestFile(path, canonicalWav(1, 1, kRate, 16, QByteArray(name.size() * 100, '\1'))));
        fx.decoder->streams = {{0, 300'000'000, 2}};
        return runTask(runtime.repository(session).importFile(path, false, {}, name)).front();
    };
    const SessionAudioTrack reference = import("reference.wav");
    // Importing alone does not line the reference up. Its offset, its source and its enabled state
    // are written here, before the target is placed against it.
    runTask(runtime.repository(session).update(reference.copyWith(
        {.enabled = true, .mapping = AudioTimeMapping{kReferenceOffsetMs * 1000}, .syncSource = QStringLiteral("manual")})));
    const SessionAudioTrack target = import("pocket-target.wav");

    EXPECT_EQ(runTask(intake.place(session, target, {}, {})), SessionRecordingPlacement::soundMatch);
    SessionAudioTrack placed = target;
    for (const SessionAudioTrack &t : runtime.repository(session).tracks())
        if (t.id() == target.id())
            placed = t;
    // The files are only 15 s apart, so 45 s comes out only if the reference's own 30 s is added
    // to what the sound shows. The tolerance is 25 ms.
    EXPECT_NEAR(double(placed.mapping().offsetUs), kTargetOffsetMs * 1000.0, 25'000.0);
    EXPECT_EQ(placed.syncSource(), SessionVideoSyncSources::soundMatch.toString());
    EXPECT_TRUE(logged(logs, QStringLiteral("Recording placed by its sound")));
}

// A camera clip synced by its chirp heard what the pocket recorder heard: the recording is lined
// up by the clip's sound. A clip only estimated from its capture time is no witness.
TEST(SessionRecordingIntakeTest, ARecordingIsPlacedByTheSoundOfAClipSyncedByAMeasurement)
{
    LoggingTestScope logs;
    IntakeFixture fx;
    // The footage begins 10 s into the session, so its offset is negative: at session time 10 s
    // the position in the clip is 0.
    constexpr qint64 kClipStartMs = 10'000;
    constexpr qint64 kTargetOffsetMs = 45'000;
    fx.decoder = std::make_shared<ScriptedAudioDecoder>([](const QString &path, int, qint64 start, qint64 duration,
                                                           int rate) {
        // own position = session time + offset
        const qint64 offsetMs = path.endsWith("front.mp4") ? -kClipStartMs : kTargetOffsetMs;
        AudioPcmWindow w{{}, start, rate};
        // For the clip, subtracting the negative offset adds 10 s: its first sample is the
        // session's sample at 10 s.
        const qint64 first = start * rate / 1'000'000 - offsetMs * rate / 1000;
        for (qint64 i = 0; i < duration * rate / 1'000'000; ++i) {
            const float v = sharedSound(first + i);
            w.samples.push_back(v);
            w.samples.push_back(v);
        }
        return w;
    });
    const SessionRecordingSummary session = sessionAt("s1", QTime(10, 0), 240'000);
    // The numbers have to agree with each other: from 10'000 to 240'000 ms of the session is
    // 230'000 ms of footage.
    SessionVideoSegment clip;
    clip.localPath = fx.dir.filePath("front.mp4");
    clip.sourceFileName = QStringLiteral("GX010042.MP4");
    clip.groupId = QStringLiteral("front");
    clip.sessionStartMs = kClipStartMs;
    clip.sessionEndMs = 240'000;
    clip.durationMs = 230'000;
    clip.syncOffsetMs = -kClipStartMs; // footage position = session time - 10 s
    clip.syncSource = SessionVideoSyncSources::captureWindow.toString();
    QList<SessionVideoSegment> clips{clip};
    // Holds the list by reference, so a change to a clip's sync source later in the test reaches
    // the intake that was already built with this function. The list is therefore declared before
    // the intake, and must not be empty because its first clip is read.
    const SessionRecordingIntake::SyncedClips synced = [&clips](const SessionRecordingSummary &) {
        return sessionSyncedClipSounds(clips, SessionVideoAlignment::resolve(clips.front(), clips, {}, {}, 0));
    };
    EXPECT_TRUE(synced(session).isEmpty());

    SessionAudioRuntime runtime{[] { return std::nullopt; }, fx.decoder, fx.dir.filePath("store")};
    SessionRecordingIntake intake{runtime, synced};
    const QString path = fx.dir.filePath("pocket.wav");
    ASSERT_TRUE(writeTestFile(path, canonicalWav(1, 1, kRate, 16, QByteArray(600, '\1'))));
    fx.decoder->streams = {{0, 300'000'000, 2}};
    const auto import = [&] { return runTask(runtime.repository(session).importFile(path, false, {}, "pocket.wav")).front(); };
    // Reads from this test's own runtime, not the fixture's. The lambda returns a copy, so the
    // result stays valid after the list it was found in is gone; an unknown track comes back as it
    // was passed in.
    const auto stored = [&](const SessionAudioTrack &track) {
        for (const SessionAudioTrack &t : runtime.repository(session).tracks())
            if (t.id() == track.id())
                return t;
        return track;
    };

    // First round: the clip's place is only an estimate, so the recording stays unplaced and
    // disabled although the sound would match.
    const SessionAudioTrack unwitnessed = import();
    EXPECT_EQ(runTask(intake.place(session, unwitnessed, {}, {})), SessionRecordingPlacement::unplaced);
    EXPECT_FALSE(stored(unwitnessed).enabled());
    // Takes the first attempt away, so the second import of the same file starts from an empty
    // track list.
    runTask(runtime.repository(session).remove(unwitnessed.id()));

    // Nothing but the source of the clip's sync changes; its offset is the same as before. That
    // alone turns the clip into a witness.
    clips[0].syncSource = SessionVideoSyncSources::chirp.toString();
    const QList<SessionSyncedClipSound> witnesses = synced(session);
    ASSERT_EQ(witnesses.size(), 1);
    // The witness carries the clip's source file name as its label and the local path as the place
    // to read sound from.
    EXPECT_EQ(witnesses[0], (SessionSyncedClipSound{"GX010042.MP4", clip.localPath, -kClipStartMs, 230'000}));
    const SessionAudioTrack target = import();
    EXPECT_EQ(runTask(intake.place(session, target, {}, {})), SessionRecordingPlacement::soundMatch);
    const SessionAudioTrack placed = stored(target);
    EXPECT_NEAR(double(placed.mapping().offsetUs), kTargetOffsetMs * 1000.0, 25'000.0);
    EXPECT_EQ(placed.syncSource(), SessionVideoSyncSources::soundMatch.toString());
    EXPECT_TRUE(placed.enabled());
}

// The session is heard from 900 s to 1140 s of a 1200 s file, far from the start and from anything
// the loudness suggests. A search limited to the neighbourhood of the loudness guesses would miss
// it.
TEST(SessionRecordingIntakeTest, UnsureLoudnessGuessesFarFromTheTruthStillLeaveTheWholeRecordingSearched)
{
    LoggingTestScope logs;
    IntakeFixture fx;
    constexpr qint64 kReferenceOffsetMs = 30'000;
    constexpr qint64 kTargetOffsetMs = 900'000;
    fx.decoder = std::make_shared<ScriptedAudioDecoder>([](const QString &path, int, qint64 start, qint64 duration,
                                                           int rate) {
        const qint64 offsetMs = path.endsWith("clocked.wav") ? kReferenceOffsetMs : kTargetOffsetMs;
        AudioPcmWindow w{{}, start, rate};
        const qint64 first = start * rate / 1'000'000 - offsetMs * rate / 1000;
        for (qint64 i = 0; i < duration * rate / 1'000'000; ++i) {
            const float v = sharedSound(first + i);
            w.samples.push_back(v);
            w.samples.push_back(v);
        }
        return w;
    });
    SessionAudioRuntime runtime{[] { return std::nullopt; }, fx.decoder, fx.dir.filePath("store")};
    SessionRecordingIntake intake{runtime};
    const SessionRecordingSummary session = sessionAt("s1", QTime(10, 0), 240'000);
    const auto import = [&](const QString &name, qint64 durationUs) {
        const QString path = fx.dir.filePath(name);
        EXPECT_TRUE(writeTestFile(path, canonicalWav(1, 1, kRate, 16, QByteArray(name.size() * 100, '\1'))));
        fx.decoder->streams = {{0, durationUs, 2}};
        return runTask(runtime.repository(session).importFile(path, false, {}, name)).front();
    };
    // The reference was lined up by its recorder's clock, not by hand.
    const SessionAudioTrack reference = import("clocked.wav", 300'000'000);
    // The source differs from the hand-set reference of the earlier test: a track lined up by its
    // clock serves as a reference as well.
    runTask(runtime.repository(session).update(reference.copyWith({.enabled = true,
                                                                   .mapping = AudioTimeMapping{kReferenceOffsetMs * 1000},
                                                                   .syncSource = QStringLiteral("recordingClock")})));
    const SessionAudioTrack target = import("pocket-long.wav", 1'200'000'000);

    // Its loudness is hiss that follows nothing: the locator's guesses are unsure and lie away
    // from the 900 s where the recording really heard the session.
    const std::vector<float> rpm = wanderingRpm(480);
    // 480 readings at 500 ms cover the 240 s of the session.
    SessionActivitySignal revs;
    for (int i = 0; i < 480; ++i) {
        revs.timesMs.push_back(i * 500);
        revs.values.push_back(rpm[size_t(i)]);
    }
    RecordingLoudnessEnvelope envelope;
    quint32 noise = 7;
    // 12'000 bins of 100 ms cover the 1200 s file. The levels are spread between -50 and -30 by
    // noise alone, with no share of the revs in them.
    for (int bin = 0; bin < 12'000; ++bin) {
        noise = noise * 1664525u + 1013904223u;
        envelope.levels.push_back(-50.0f + float(noise >> 8) / float(1u << 24) * 20.0f);
    }
    runTask(runtime.envelopes().write(sessionRecordingEnvelopeKey(target), envelope));
    const auto activity = [revs] { return std::vector<SessionActivitySignal>{revs}; };

    EXPECT_EQ(runTask(intake.place(session, target, activity, {})), SessionRecordingPlacement::soundMatch);
    // Shows that loudness was really tried and gave up before the sound was matched; without this
    // the test could pass with the envelope ignored.
    EXPECT_TRUE(logged(logs, QStringLiteral("Recording not placed by loudness")));
    SessionAudioTrack placed = target;
    for (const SessionAudioTrack &t : runtime.repository(session).tracks())
        if (t.id() == target.id())
            placed = t;
    EXPECT_NEAR(double(placed.mapping().offsetUs), kTargetOffsetMs * 1000.0, 25'000.0);
    EXPECT_TRUE(placed.enabled());
}

// The range asked for runs from -2 s to 20 s of the file. It comes back as mono at 8 samples per
// millisecond, with silence for the part before the file begins.
TEST(SessionRecordingIntakeTest, TheSoundMatchLoaderAveragesTheChannelsInTenSecondPiecesAndPadsBeforeTheFile)
{
    QList<std::pair<qint64, qint64>> asked;
    auto decoder = std::make_shared<ScriptedAudioDecoder>([&](const QString &, int, qint64 start, qint64 duration, int rate) {
        asked.append({start, duration});
        AudioPcmWindow w{{}, start, rate};
        for (qint64 i = 0; i < duration * rate / 1'000'000; ++i) {
            // One channel at 1 and the other at 0 tells the ways of mixing apart: the average is
            // 0.5, a sum would be 1, and a single channel would give 1 or 0.
            w.samples.push_back(1.0f);
            w.samples.push_back(0.0f);
        }
        return w;
    });
    // Read through a reference, so setting it later in the test stops the loader that already
    // exists.
    bool stopped = false;
    const ClipSoundLoader load = sessionAudioSoundMatchLoader(decoder, "rec.wav", 0, [&] { return stopped; });
    const std::optional<std::vector<float>> got = runTask(load(-2'000, 22'000));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), size_t(22'000 * 8));
    EXPECT_EQ(got->front(), 0.0f); // before the file
    EXPECT_EQ((*got)[2'000 * 8], 0.5f);
    EXPECT_EQ(got->back(), 0.5f);
    // The ten-second pieces are counted from the start of the request, not of the file: the first
    // spans -2 s to 8 s, of which only 8 s are decoded, then come 10 s, and 2 s are left over.
    EXPECT_EQ(asked, (QList<std::pair<qint64, qint64>>{{0, 8'000'000}, {8'000'000, 10'000'000}, {18'000'000, 2'000'000}}));

    stopped = true;
    // A stopped load gives no value at all, rather than silence that could be mistaken for sound.
    EXPECT_FALSE(runTask(load(0, 1'000)));
}

// The automatic sync of a recording as its sync details run it, one method or all of them.
struct AutoSyncRun {
    VideoAutoSyncBreakdown breakdown;
    QStringList progress; // "method" when it starts, "method:outcome" when it ends
};

// Takes the request by value, so the callback set here does not stay on the caller's copy and one
// request can be used for several runs. The callback writes into a local through a reference,
// which holds because runTask has the finished result before this function returns.
AutoSyncRun runAutoSync(const SessionRecordingAutoSync &autoSync, SessionRecordingAutoSyncRequest request)
{
    AutoSyncRun run;
    request.onMethod = [&run](VideoAutoSyncMethod method, const std::optional<VideoAutoSyncMethodOutcome> &outcome) {
        // The callback comes once without an outcome when a method starts and once with one when
        // it ends. The plus binds tighter than the stream operator, so name and suffix are added
        // as one entry.
        run.progress << videoAutoSyncMethodName(method) + (outcome ? QStringLiteral(":outcome") : QString());
    };
    run.breakdown = runTask(autoSync.resolve(std::move(request)));
    return run;
}

SessionRecordingAutoSyncRequest autoSyncOf(const SessionRecordingSummary &session, const SessionAudioTrack &track,
                                           const QString &path, std::optional<VideoAutoSyncMethod> only = std::nullopt)
{
    // Leaving the method empty runs all of them. Revs and telemetry are not set here, so methods
    // that need them report that they are missing unless the caller adds them.
    return SessionRecordingAutoSyncRequest{.session = session, .track = track, .path = path, .only = only};
}

// Without a resolver, for a recording five minutes long from 09:59 whose clock says where it
// lies, one whose clock is off the session, one without a clock and one shorter than its session.
TEST(SessionRecordingAutoSyncTest, EachMethodSaysWhatItFoundOrWhyItCouldNotRun)
{
    LoggingTestScope logs;
    using M = VideoAutoSyncMethod;
    using R = VideoAutoSyncUnavailableReason;
    const struct {
        const char *name;
        QByteArray bytes;
        qint64 durationUs;
        VideoAutoSyncMethodOutcome clock;
        // Empty means that the method is expected to run, not that it goes unchecked. Against the
        // 120 s session, the 300 s file is long enough to be searched, while those of 60 s and 100
        // s are too short.
        std::optional<VideoAutoSyncMethodOutcome> loudness; // with the car's revs at hand
        std::optional<VideoAutoSyncAppliedResult> applied;
    } cases[] = {
        {"clocked.wav", broadcastWav(1, kRate, QByteArray(300 * kRate * 2, '\0'), quint64(9 * 3600 + 59 * 60) * kRate, "2026-05-01"),
         300'000'000, {M::recordingClock, true, std::nullopt, true, true, 60'000, VideoAutoSyncConfidence::medium},
         std::nullopt, VideoAutoSyncAppliedResult{60'000, QStringLiteral("recordingClock")}},
        {"late.wav", broadcastWav(1, kRate, QByteArray(60 * kRate * 2, '\0'), quint64(15 * 3600) * kRate, ""), 60'000'000,
         VideoAutoSyncMethodOutcome::unavailable(M::recordingClock, R::timecodeOutsideSession),
         VideoAutoSyncMethodOutcome::unavailable(M::loudness, R::shortRecording), std::nullopt},
        {"plain.wav", canonicalWav(1, 1, kRate, 16, QByteArray(2000, '\0')), 100'000'000,
         VideoAutoSyncMethodOutcome::unavailable(M::recordingClock, R::noTimecode),
         VideoAutoSyncMethodOutcome::unavailable(M::loudness, R::shortRecording), std::nullopt},
    };
    for (const auto &c : cases) {
        // A new fixture for each case, so tracks and library entries of one do not serve as
        // references for the next.
        IntakeFixture fx;
        const SessionRecordingSummary session = sessionAt("s1", QTime(10, 0), 120'000);
        const SessionAudioTrack track = fx.imported(session, c.name, c.bytes, c.durationUs);
        // Without a resolver there is nothing to detect tones or revs with, which is why chirp and
        // rpm report unsupported below.
        const SessionRecordingAutoSync autoSync(std::make_shared<SessionRecordingIntake>(fx.runtime), nullptr);
        const QString path = fx.dir.filePath(c.name);

        const AutoSyncRun all = runAutoSync(autoSync, autoSyncOf(session, track, path));
        // The order of the outcomes is part of the check. Loudness has no revs in this request,
        // and the shared sound has no other track or clip to compare with, so both give the same
        // reason in all the cases.
        EXPECT_EQ(all.breakdown.outcomes,
                  (std::vector<VideoAutoSyncMethodOutcome>{
                      c.clock, VideoAutoSyncMethodOutcome::unavailable(M::chirp, R::unsupported),
                      VideoAutoSyncMethodOutcome::unavailable(M::rpm, R::unsupported),
                      VideoAutoSyncMethodOutcome::unavailable(M::loudness, R::noSpeedOrRevs),
                      VideoAutoSyncMethodOutcome::unavailable(M::soundMatch, R::noSyncedClip)}))
            << c.name;
        EXPECT_EQ(all.breakdown.appliedResult, c.applied) << c.name;
        // A method that cannot run still announces its start and its end, so whoever follows the
        // progress is not left waiting for it.
        EXPECT_EQ(all.progress, (QStringList{"recordingClock", "recordingClock:outcome", "chirp", "chirp:outcome", "rpm",
                                             "rpm:outcome", "loudness", "loudness:outcome", "soundMatch",
                                             "soundMatch:outcome"}))
            << c.name;

        // Run alone, a method reports only itself and applies nothing.
        SessionRecordingAutoSyncRequest alone = autoSyncOf(session, track, path, M::loudness);
        // Two readings are enough to get past the missing-revs reason, so the length of the
        // recording decides what is reported.
        alone.activity = [] { return std::vector<SessionActivitySignal>{{{0, 500}, {3000.0f, 4000.0f}}}; };
        const AutoSyncRun loudness = runAutoSync(autoSync, alone);
        EXPECT_EQ(loudness.progress, (QStringList{"loudness", "loudness:outcome"})) << c.name;
        ASSERT_EQ(loudness.breakdown.outcomes.size(), 1u) << c.name;
        if (c.loudness)
            EXPECT_EQ(loudness.breakdown.outcomes.front(), *c.loudness) << c.name;
        else
            EXPECT_TRUE(loudness.breakdown.outcomes.front().ran) << c.name; // long enough to be searched
        EXPECT_FALSE(loudness.breakdown.appliedResult) << c.name;
    }
}

// The sound a recording shares with one lined up places it more closely than its recorder's
// clock: both are found, the shared sound is applied.
TEST(SessionRecordingAutoSyncTest, TheSharedSoundIsAppliedOverTheRecordersClock)
{
    LoggingTestScope logs;
    IntakeFixture fx;
    // The sound puts the target at 45 s while its clock says 60 s. The gap of 15 s is far beyond
    // the 25 ms tolerance, so the result shows clearly which of the two was used.
    constexpr qint64 kReferenceOffsetMs = 30'000;
    constexpr qint64 kTargetOffsetMs = 45'000;
    fx.decoder = std::make_shared<ScriptedAudioDecoder>([](const QString &path, int, qint64 start, qint64 duration,
                                                           int rate) {
        const qint64 offsetMs = path.endsWith("reference.wav") ? kReferenceOffsetMs : kTargetOffsetMs;
        AudioPcmWindow w{{}, start, rate};
        const qint64 first = start * rate / 1'000'000 - offsetMs * rate / 1000;
        for (qint64 i = 0; i < duration * rate / 1'000'000; ++i) {
            const float v = sharedSound(first + i);
            w.samples.push_back(v);
            w.samples.push_back(v);
        }
        return w;
    });
    SessionAudioRuntime runtime{[] { return std::nullopt; }, fx.decoder, fx.dir.filePath("store")};
    const SessionRecordingSummary session = sessionAt("s1", QTime(10, 0), 240'000);
    const auto import = [&](const QString &name, const QByteArray &bytes) {
        const QString path = fx.dir.filePath(name);
        EXPECT_TRUE(writeTestFile(path, bytes));
        fx.decoder->streams = {{0, 300'000'000, 2}};
        return runTask(runtime.repository(session).importFile(path, false, {}, name)).front();
    };
    const SessionAudioTrack reference = import("reference.wav", canonicalWav(1, 1, kRate, 16, QByteArray(1300, '\1')));
    runTask(runtime.repository(session).update(reference.copyWith(
        {.enabled = true, .mapping = AudioTimeMapping{kReferenceOffsetMs * 1000}, .syncSource = QStringLiteral("manual")})));
    // Its recorder's clock says 09:59:00, a minute before the session: 15 s away from what it heard.
    const SessionAudioTrack target = import(
        "pocket-target.wav", broadcastWav(1, kRate, QByteArray(300 * kRate * 2, '\0'), quint64(9 * 3600 + 59 * 60) * kRate, "2026-05-01"));

    const SessionRecordingAutoSync autoSync(std::make_shared<SessionRecordingIntake>(runtime), nullptr);
    const AutoSyncRun run = runAutoSync(autoSync, autoSyncOf(session, target, fx.dir.filePath("pocket-target.wav")));
    const std::optional<VideoAutoSyncMethodOutcome> clock = run.breakdown.outcomeOf(VideoAutoSyncMethod::recordingClock);
    const std::optional<VideoAutoSyncMethodOutcome> sound = run.breakdown.outcomeOf(VideoAutoSyncMethod::soundMatch);
    // Has to stop the test on failure, because both outcomes are dereferenced below.
    ASSERT_TRUE(clock && sound);
    EXPECT_EQ(clock->offsetMs, 60'000);
    // The clock's result is still reported, just not used.
    EXPECT_FALSE(clock->applied);
    ASSERT_TRUE(sound->found && sound->offsetMs);
    EXPECT_NEAR(double(*sound->offsetMs), double(kTargetOffsetMs), 25.0);
    EXPECT_TRUE(sound->applied);
    ASSERT_TRUE(run.breakdown.appliedResult);
    EXPECT_EQ(run.breakdown.appliedResult->source, QStringLiteral("soundMatch"));
    // What is applied is the very offset that was measured, not the nominal 45'000.
    EXPECT_EQ(run.breakdown.appliedResult->offsetMs, *sound->offsetMs);
}

// Gives the GPS detector something to be built on; the camera GPS is reported as empty.
class NoCameraGps final : public GoProGpsExtractor {
public:
    QCoro::Task<std::vector<GoProGpsSample>> extract(QString) const override { co_return {}; }
};

// Hears the session's tones where the test says and records what it was asked.
class ScriptedResolver final : public VideoAutoSyncResolver {
public:
    using VideoAutoSyncResolver::VideoAutoSyncResolver;

    // Set these before a run: the overrides below hand them back unchanged, whatever they are
    // asked.
    SlateSyncResult chirp;
    RpmSyncResult rpm;
    // Mutable because the overridden methods are const yet have to note each request. The notes
    // add up over all runs made with the same resolver.
    mutable std::vector<SlateSyncRequest> chirps;
    mutable std::vector<RpmSyncRequest> rpms;
    mutable int gopros = 0;

protected:
    QCoro::Task<SlateSyncResult> detectChirp(SlateSyncRequest request, QList<SlateSearchChapter>, ClipAudioScopes) const override
    {
        chirps.push_back(request);
        co_return chirp;
    }
    QCoro::Task<GoProGpsSyncResult> detectGoProGps(bool, QString, std::optional<QDateTime>, QDateTime,
                                                   QList<SessionGpsSample>) const override
    {
        ++gopros;
        co_return GoProGpsSyncResult{};
    }
    QCoro::Task<RpmSyncResult> detectRpm(RpmSyncRequest request, ClipAudioScopes) const override
    {
        rpms.push_back(request);
        co_return rpm;
    }
    QCoro::Task<bool> readClipHasEmbeddedGps(QString) const override { co_return false; }
    QCoro::Task<std::optional<qint64>> readClipGpsStartUtcMicros(QString) const override { co_return std::nullopt; }
};

// The session's sync tones and engine revs are heard in the recording around where its clock
// puts it; tones that agree are applied over the clock, and a method run alone asks no detector
// it does not need.
TEST(SessionRecordingAutoSyncTest, TheRecordersClockAnchorsTheTonesAndRevsAndAgreeingTonesAreApplied)
{
    LoggingTestScope logs;
    IntakeFixture fx;
    SessionRecordingSummary session = sessionAt("s1", QTime(10, 0), 120'000);
    // Tones at 5 s and 100 s of the session. If the clock is right, they lie at 65 s and 160 s of
    // the file.
    session.audioSlates = {{QStringLiteral("start"), session.startedAtUtc().addSecs(5)},
                           {QStringLiteral("end"), session.startedAtUtc().addSecs(100)}};
    const SessionAudioTrack track = fx.imported(
        session, "clocked.wav",
        broadcastWav(1, kRate, QByteArray(300 * kRate * 2, '\0'), quint64(9 * 3600 + 59 * 60) * kRate, "2026-05-01"),
        300'000'000);
    // The detectors are here to construct the resolver, whose overrides answer in their place.
    // They are declared first so that they outlive it.
    InMemoryAudioExtractor audio;
    SlateSyncDetector slates{audio, logs.time};
    NoCameraGps cameraGps;
    GoProGpsSyncDetector gopro{cameraGps};
    auto owned = std::make_unique<ScriptedResolver>(&slates, gopro, logs.time);
    // Taken before ownership moves to the automatic sync. The pointer stays usable for as long as
    // that object lives, and the unique pointer is empty afterwards.
    ScriptedResolver *resolver = owned.get();
    // The chirp says 59'800, the revs 59'900 and the clock 60'000: close enough to be plausible
    // together, yet different, so the applied offset tells which method won.
    resolver->chirp = {SlateSyncConfidence::high, 59'800, {}, 2};
    resolver->rpm = {RpmSyncConfidence::high, 59'900, 0.9, 0.3, 200};
    const SessionRecordingAutoSync autoSync(std::make_shared<SessionRecordingIntake>(fx.runtime), std::move(owned));
    const QString path = fx.dir.filePath("clocked.wav");

    SessionRecordingAutoSyncRequest request = autoSyncOf(session, track, path);
    // The lambda captures nothing, so the coroutine it starts holds no reference that could go
    // stale.
    request.loadObdSamples = []() -> QCoro::Task<QList<SessionTelemetrySample>> {
        co_return engineTelemetry(std::vector<double>(600, 4000.0), 200);
    };
    const AutoSyncRun all = runAutoSync(autoSync, request);
    ASSERT_EQ(resolver->chirps.size(), 1u);
    EXPECT_EQ(resolver->chirps.front().clipPath, path);
    // The anchor is the recorder's clock, 09:59:00, one minute before the session. The detector is
    // thus told where the file lies before it listens.
    EXPECT_EQ(resolver->chirps.front().clipStartAnchor, session.startedAtUtc().addSecs(-60));
    EXPECT_EQ(resolver->chirps.front().clipDurationMs, 300'000);
    ASSERT_EQ(resolver->rpms.size(), 1u);
    EXPECT_EQ(resolver->gopros, 0);
    EXPECT_EQ(all.breakdown.appliedResult, (VideoAutoSyncAppliedResult{59'800, QStringLiteral("chirp")}));
    const auto revs = all.breakdown.outcomeOf(VideoAutoSyncMethod::rpm);
    ASSERT_TRUE(revs);
    // The revs are found with high confidence as well, but only one result is applied and the
    // tones come first.
    EXPECT_TRUE(revs->found && !revs->applied);
    EXPECT_EQ(revs->offsetMs, 59'900);
    EXPECT_FALSE(all.breakdown.outcomeOf(VideoAutoSyncMethod::recordingClock)->applied);
    // Counts entries equal to the bare name, so the matching ":outcome" entries are not included:
    // each method started once.
    for (const char *method : {"chirp", "rpm"})
        EXPECT_EQ(all.progress.count(QString::fromLatin1(method)), 1) << method;

    request.only = VideoAutoSyncMethod::recordingClock;
    const AutoSyncRun clockOnly = runAutoSync(autoSync, request);
    // The counts are those of the first run, so the clock alone asked neither detector.
    EXPECT_EQ(resolver->chirps.size(), 1u);
    EXPECT_EQ(resolver->rpms.size(), 1u);
    EXPECT_EQ(clockOnly.progress, (QStringList{"recordingClock", "recordingClock:outcome"}));

    request.only = VideoAutoSyncMethod::chirp;
    const AutoSyncRun chirpOnly = runAutoSync(autoSync, request);
    ASSERT_EQ(chirpOnly.breakdown.outcomes.size(), 1u);
    EXPECT_EQ(chirpOnly.breakdown.outcomes.front().offsetMs, 59'800);
    EXPECT_FALSE(chirpOnly.breakdown.appliedResult); // a method run alone applies nothing
    // The tones alone did not ask for the revs either.
    EXPECT_EQ(resolver->rpms.size(), 1u);
}

} // namespace
} // namespace quintrel
