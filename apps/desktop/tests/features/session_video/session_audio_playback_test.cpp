/*
 * Checks how a session's recordings and clip sounds are played beside the video stage, managed,
 * lined up and shared between sessions. The tests run the real runtime, repository, controller,
 * playback binding and settings dialog over files in a temporary folder, while decoders, players
 * and the stage are scripted doubles. A test stores tracks through the repository, lets a binding
 * or controller load them, then moves the stage or calls the controller and reads the outcome from
 * the doubles, the repository or the dialog's widgets. Much of the work ends later on the event
 * loop, so a test runs a task to its end or waits for a condition before it checks. Gates hold a
 * file read or a file choice open, so that a dialog or controller can be destroyed in the middle
 * of it.
 */
#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/features/session_video/session_audio_playback_binding.h"
#include "apps/desktop/features/session_video/presentation/session_audio_track_settings.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_queue.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/start_detached.h"

#include "quintrel_core/tests/features/video_playback/scripted_video_player.h"
#include "quintrel_core/tests/support/answer_gate.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::RateScriptedVideoPlayer;
using testing::RecordingCompanions;
using testing::runTask;
using testing::waitUntil;

// Serves what is already queued; the scripted players answer at once.
void drainAudioEvents()
{
    // Several rounds, because serving one event can queue another. This suits a check that nothing
    // happened, where there is no condition to wait for.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Enough for tests about placing and switching tracks: whatever the path, it reports one
// two-channel stream of 60'000'000 µs, which is one minute. It doesn't open the file, so the
// filler bytes the rig writes will do as audio.
class ProbeOnly : public SessionAudioDecoder {
public:
    QCoro::Task<QList<AudioStreamInfo>> probe(QString) override { co_return QList<AudioStreamInfo>{{0, 60'000'000, 2}}; }
    // An empty window, so work that needs real samples, such as balancing channels, has to use a
    // decoder that makes a tone.
    QCoro::Task<AudioPcmWindow> decode(QString, int, qint64, qint64, int) override { co_return AudioPcmWindow{}; }
};

// An unfinished export whose snapshot binds one file, or none.
class HeldExports : public SessionAudioExportQueue {
public:
    // Path of the file the export still needs; while it is empty the queue reports no entries at
    // all.
    QString held;
    QCoro::Task<> restored() override { co_return; }
    QList<SessionAudioExportQueueEntry> audioEntries() const override
    {
        if (held.isEmpty())
            return {};
        const Json binding{{"path", toStd(held)}, {"owned", true}};
        // The snapshot nests session key, bindings, track key and binding. The session key matches
        // the rig's session, while the track key is a fixed word, so the path is the one part a
        // test varies.
        return {{false, Json{{"k1", Json{{"bindings", Json{{"t", binding}}}}}}, {}}};
    }
};

// A stage the test moves by hand; it records what the binding asks of its sound.
class HandStage final : public SessionAudioPlaybackHost {
public:
    // The binding is handed references to these two notifiers, so the stage has to outlive it. The
    // tests ensure that by declaring the binding after the rig that holds the stage.
    ValueNotifier<SessionVideoStageSnapshot> life;
    ValueNotifier<SessionVideoPlayheadSnapshot> head;
    // Records what is asked of the camera tiles and keeps the ledger of decoders held. The stage
    // owns it, and tests keep references into it, so it must not be replaced during a test.
    std::unique_ptr<RecordingCompanions> companionsOwned = std::make_unique<RecordingCompanions>();
    // Mute and rate are plain fields and announce nothing when they change. A test sets one and
    // then calls play() or at(), so that the binding is told of something and reads the new value.
    bool muted = false;
    double rate = 1.0;
    // The calls in the order they came, as text such as "volume:0.5", "mix:identity" or
    // "external:1"; a flag is written as 1 or 0.
    QStringList sound;

    ValueNotifier<SessionVideoStageSnapshot> &lifecycle() override { return life; }
    ValueNotifier<SessionVideoPlayheadSnapshot> &playhead() override { return head; }
    SessionVideoStageCompanions *companions() override { return companionsOwned.get(); }
    bool monitoringMuted() const override { return muted; }
    double playbackRate() const override { return rate; }
    std::optional<SessionVideoDecoderRequest> stageDecoderRequest() const override { return std::nullopt; }
    QCoro::Task<> setStageAudioVolume(double volume) override
    {
        sound.append(QStringLiteral("volume:%1").arg(volume));
        co_return;
    }
    QCoro::Task<> setStageAudioChannelMix(SessionAudioChannelMix mix) override
    {
        sound.append(QStringLiteral("mix:%1").arg(mix == SessionAudioChannelMix::identity() ? "identity" : "custom"));
        co_return;
    }
    QCoro::Task<> setExternalAudioEnabled(bool enabled) override
    {
        sound.append(QStringLiteral("external:%1").arg(enabled));
        co_return;
    }

    // Builds a whole new snapshot that is always ready, so nothing carries over from an earlier
    // call. Until the first call the stage still shows the default snapshot.
    void play(bool playing)
    {
        SessionVideoStageSnapshot next;
        next.phase = SessionVideoStagePhase::ready;
        next.playing = playing;
        life.set(next);
    }
    // Moves the playhead, which is also how a test changes clips: the group and chapter form the
    // key under which the clip's sound is looked up. Both leading time fields get the same value.
    void at(qint64 telemetryMs, QString group = QStringLiteral("g1"), qint64 chapter = 1)
    {
        head.set({telemetryMs, telemetryMs, 600'000, SessionVideoMappingEntryKey{std::move(group), chapter}});
    }
};

// The order of the members matters. The folder is made first because the runtime is built on its
// path, and it is removed last, after the runtime is gone. The player factory holds a pointer to
// the rig, so a rig has to stay where it was made.
struct AudioRig {
    QTemporaryDir dir;
    SessionAudioRuntime runtime;
    SessionRecordingSummary session;
    HandStage stage;
    std::vector<std::shared_ptr<RateScriptedVideoPlayer>> voices;

    explicit AudioRig(std::shared_ptr<SessionAudioDecoder> decoder = std::make_shared<ProbeOnly>())
        : runtime([] { return std::optional<QString>(); }, std::move(decoder), dir.path())
    {
        // Two keys name the session. The local key is the one under which the export double files
        // its bindings, so the two have to agree.
        session.id = QStringLiteral("s1");
        session.localKey = QStringLiteral("k1");
        // Every player the runtime asks for is also kept here. A test can therefore count the
        // voices made and still read one after the binding has disposed of it.
        runtime.setClipSoundPlayerFactory([this](const SessionVideoFileIdentity &file) {
            auto player = std::make_shared<RateScriptedVideoPlayer>(file, 60'000);
            voices.push_back(player);
            return player;
        });
    }
    SessionAudioRepository &repo() { return runtime.repository(session); }
    // Writes 800 copies of the name's first letter, so "a.wav" and "b.wav" differ in content while
    // "GX010001.mp4" and "GX020001.mp4" do not. The name must not be empty, and it may contain a
    // subfolder, which is created.
    QString file(const QString &name)
    {
        const QString path = dir.path() + QStringLiteral("/rec/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(800, name.front().toLatin1()));
        return path;
    }
    // A recording of the session, on, with its file playing `offsetMs` into the session.
    SessionAudioTrack recording(const QString &name, qint64 offsetMs, bool enabled = true)
    {
        const QString path = file(name);
        // The import links the file where it lies instead of copying it, which is why tests can
        // make a track go missing by deleting or renaming the file under "rec". One file gives a
        // list of tracks, and its first is the one used.
        SessionAudioTrack track = runTask(repo().importFile(path, false, {}, name)).front();
        SessionAudioTrackChanges changes;
        changes.enabled = enabled;
        // Mappings are kept in microseconds: an offset of 2'000 ms is stored as 2'000'000. A
        // positive offset means the file had already been running for that long when the session
        // began.
        changes.mapping = AudioTimeMapping{offsetMs * 1000};
        track = track.copyWith(changes);
        // The copy changes nothing in the session until it is stored, and the caller gets back the
        // same values that were stored.
        runTask(repo().update(track));
        return track;
    }
    bool settle(const std::function<bool()> &done) { return waitUntil(done, 5'000); }
};

// Follows one voice through its life: placed while paused, started, corrected when it drifts, sped
// up, muted and finally released. The stage's sound and the decoder ledger are checked along the
// way, since a voice takes a share of both.
TEST(SessionAudioPlaybackBinding, VoicesFollowTheStageAndGoOnClose)
{
    AudioRig rig;
    rig.recording("a.wav", 2'000);
    rig.stage.at(10'000);
    // The last argument answers the remembered lag, here 500 ms for any key. With the stage at
    // 10'000 and the track 2'000 ms in, the voice belongs at 10'000 - 500 + 2'000 = 11'500.
    SessionAudioPlaybackBinding binding(rig.stage, rig.runtime, rig.session, std::nullopt,
                                        [](const QString &) { return qint64(500); });
    ASSERT_TRUE(rig.settle([&] { return binding.voiceTrackIdsForTesting().size() == 1; }));
    auto voice = rig.voices.front();
    // Stage time less the remembered lag plus the track's offset.
    EXPECT_TRUE(rig.settle([&] { return voice->position == 11'500; }));
    EXPECT_FALSE(voice->playing);
    EXPECT_EQ(rig.runtime.playbackStatus(rig.session).value(), SessionAudioPlaybackStatus::ready);
    EXPECT_EQ(rig.stage.companionsOwned->ledger().heldBy(SessionVideoDecoderOwner::voices), 1);
    EXPECT_TRUE(rig.stage.sound.contains("external:1"));

    rig.stage.play(true);
    EXPECT_TRUE(rig.settle([&] { return voice->playing; }));
    // Within 100 ms nothing is sought; beyond it the voice lands again.
    const int seeks = int(voice->calls.filter("seek").size());
    // The voice is 80 ms ahead of 11'500, inside the tolerance, so the count of seeks must stay as
    // it was.
    voice->position = 11'580;
    rig.stage.at(10'000);
    drainAudioEvents();
    EXPECT_EQ(voice->calls.filter("seek").size(), seeks);
    // Now it is 200 ms ahead, beyond the tolerance, and has to be brought back to 11'500.
    voice->position = 11'700;
    rig.stage.at(10'000);
    EXPECT_TRUE(rig.settle([&] { return voice->position == 11'500; }));
    rig.stage.rate = 2.0;
    rig.stage.at(10'100);
    EXPECT_TRUE(rig.settle([&] { return voice->speed == 2.0; }));
    // Muting both stops the voice and takes its volume to 0, although the stage itself is still
    // playing.
    rig.stage.muted = true;
    rig.stage.at(10'200);
    EXPECT_TRUE(rig.settle([&] { return !voice->playing && voice->volume == 0.0; }));
    rig.stage.muted = false;
    // Unmuted and paused in one go: the volume returns to 1 while the voice stays stopped. The
    // volume thus follows the mute, and playing needs the stage to play as well.
    rig.stage.play(false);
    EXPECT_TRUE(rig.settle([&] { return !voice->playing && voice->volume == 1.0; }));

    runTask(binding.close());
    // Closing again must find nothing left to do, with the voice disposed of and its decoder given
    // back a single time.
    runTask(binding.close()); // once
    EXPECT_TRUE(voice->disposed);
    EXPECT_EQ(rig.stage.companionsOwned->ledger().heldBy(SessionVideoDecoderOwner::voices), 0);
    // With the binding gone the session's status falls back from ready to legacy, and the last
    // thing asked of the stage is to switch external audio off.
    EXPECT_EQ(rig.runtime.playbackStatus(rig.session).value(), SessionAudioPlaybackStatus::legacy);
    EXPECT_EQ(rig.stage.sound.back(), "external:0");
    // Moving the stage after the close must not bring a voice back, so the number of players made
    // is still one.
    rig.stage.at(20'000);
    EXPECT_EQ(rig.voices.size(), 1u);
}

// Three recordings, of which one can be heard: "a" is there and on, the file of "b" is deleted
// after its import, and "c" is there but off. One track's trouble must not keep the others from
// playing.
TEST(SessionAudioPlaybackBinding, AMissingFileOrAnOffRecordingStaysSilentAndTheRestPlays)
{
    AudioRig rig;
    rig.recording("a.wav", 0);
    const auto gone = rig.recording("b.wav", 0);
    rig.recording("c.wav", 0, false);
    ASSERT_TRUE(QFile::remove(rig.dir.path() + "/rec/b.wav"));
    rig.stage.at(1'000);
    // This form takes the lag together with the name of its clock instead of a lookup. At a lag of
    // 0 the voice runs at stage time plus the track's own offset.
    SessionAudioPlaybackBinding binding(rig.stage, rig.runtime, rig.session,
                                        SessionAudioPhoneClockLag{QStringLiteral("stage"), [] { return qint64(0); }});
    ASSERT_TRUE(rig.settle([&] { return binding.voiceTrackIdsForTesting().size() == 1 && !binding.missingTracks().isEmpty(); }));
    // The recording that was turned off has its file, so it is not reported. No player is made for
    // it or for the missing one either, as the count of voices shows.
    EXPECT_EQ(binding.missingTracks(), QSet<QString>{gone.id()});
    EXPECT_EQ(rig.voices.size(), 1u);
    EXPECT_EQ(rig.runtime.playbackStatus(rig.session).value(), SessionAudioPlaybackStatus::incomplete);
    runTask(binding.close());
}

// The binding is not told of the change directly. The track is stored through the repository, and
// the binding has to notice that by itself while it is open.
TEST(SessionAudioPlaybackBinding, FollowsTheSessionAudioDocument)
{
    AudioRig rig;
    const auto first = rig.recording("a.wav", 0);
    rig.stage.at(1'000);
    SessionAudioPlaybackBinding binding(rig.stage, rig.runtime, rig.session);
    ASSERT_TRUE(rig.settle([&] { return binding.voiceTrackIdsForTesting().size() == 1; }));
    // Turning the recording off in the document takes its voice away.
    SessionAudioTrackChanges off;
    off.enabled = false;
    runTask(rig.repo().update(first.copyWith(off)));
    EXPECT_TRUE(rig.settle([&] { return binding.voiceTrackIdsForTesting().isEmpty() && rig.voices.front()->disposed; }));
    runTask(binding.close());
}

// First asks for the sound of a clip directly, then lets the binding apply it to the stage as the
// playhead moves from one group to another.
TEST(SessionAudioPlaybackBinding, TheClipSoundFollowsTheClipOnTheStage)
{
    AudioRig rig;
    // Without an explicit mix every clip plays as recorded.
    EXPECT_EQ(runTask(resolveSessionClipSound(&rig.runtime, rig.session, 1, "g1")), SessionClipSound::asRecorded());
    // Without a runtime there is no mix to look up, and the answer is the same as for a session
    // without tracks.
    EXPECT_EQ(runTask(resolveSessionClipSound(nullptr, rig.session, 1, "g1")), SessionClipSound::asRecorded());
    const QString clip = rig.file("clip.mp4");
    SessionAudioImportOptions options;
    options.kind = SessionAudioKind::video;
    options.videoGroupId = "g2";
    options.videoChapterIndex = 1;
    SessionAudioTrack sound = runTask(rig.repo().importFile(clip, false, {}, "clip", options)).front();
    SessionAudioTrackChanges quieter;
    quieter.enabled = true;
    // A gain of -6 dB is a factor of 10^(-6/20), about 0.501, which is the volume expected below.
    // Blending the channels is what makes the mix differ from identity.
    quieter.gainDb = -6.0;
    quieter.blendChannels = true;
    runTask(rig.repo().update(sound.copyWith(quieter)));
    const SessionClipSound heard = runTask(resolveSessionClipSound(&rig.runtime, rig.session, 1, "g2"));
    EXPECT_NEAR(heard.volume, 0.501, 0.001);
    EXPECT_NE(heard.mix, SessionAudioChannelMix::identity());
    // The track belongs to chapter 1 of "g2", so a clip of "g1" is answered as if no track had
    // been made.
    EXPECT_EQ(runTask(resolveSessionClipSound(&rig.runtime, rig.session, 1, "g1")), SessionClipSound::asRecorded());

    rig.stage.at(1'000, "g1");
    SessionAudioPlaybackBinding binding(rig.stage, rig.runtime, rig.session);
    ASSERT_TRUE(rig.settle([&] { return rig.stage.sound.contains("mix:identity"); }));
    // Clearing the log makes the next check about the move to "g2" and not about what the binding
    // did when it started.
    rig.stage.sound.clear();
    rig.stage.at(2'000, "g2");
    EXPECT_TRUE(rig.settle([&] { return rig.stage.sound.contains("mix:custom"); }));
    runTask(binding.close());
}

// Tiles show camera groups beside the one on the stage. The tracks of "g2" and "g3" differ only in
// being on or off, so a difference between their tiles comes from that.
TEST(SessionAudioPlaybackBinding, CameraTilesPlayTheirClipsOwnSoundAtTheirGroupsLevel)
{
    AudioRig rig;
    // Stores a clip-sound track for chapter 1 of a group, with the same -6 dB and blend each time.
    const auto clipSound = [&](const QString &group, bool enabled) {
        SessionAudioImportOptions options;
        options.kind = SessionAudioKind::video;
        options.videoGroupId = group;
        options.videoChapterIndex = 1;
        SessionAudioTrack sound = runTask(rig.repo().importFile(rig.file(group + ".mp4"), false, {}, group, options)).front();
        SessionAudioTrackChanges changes;
        changes.enabled = enabled;
        changes.gainDb = -6.0;
        changes.blendChannels = true;
        runTask(rig.repo().update(sound.copyWith(changes)));
    };
    clipSound("g2", true);
    clipSound("g3", false);
    QStringList &calls = rig.stage.companionsOwned->calls;
    rig.stage.at(1'000, "g1");
    SessionAudioPlaybackBinding binding(rig.stage, rig.runtime, rig.session);
    ASSERT_TRUE(rig.settle([&] { return rig.stage.sound.contains("mix:identity"); }));

    // The audible group's tile gets its level and blend; a turned-off group and the stage's own stay silent.
    rig.stage.companionsOwned->openTiles({"g1", "g2", "g3"});
    // The volume a tile ended up with, found by reading the calls from the newest back. From
    // "volume:g2:0.5" the part after the second colon is taken, giving 0.5.
    const auto lastVolume = [&](const QString &key) {
        for (qsizetype i = calls.size() - 1; i >= 0; --i)
            if (calls[i].startsWith("volume:" + key + ":"))
                return calls[i].section(u':', 2).toDouble();
        // A tile that got no volume at all answers -1, so it can't pass for one that was set to 0.
        return -1.0;
    };
    // The conditions are waited for together, as the tiles may be set one after another. If they
    // are not met in time, the recorded calls are printed.
    EXPECT_TRUE(rig.settle([&] {
        return calls.contains("mix:g2:custom") && std::abs(lastVolume("g2") - 0.501) < 0.001 && lastVolume("g3") == 0
            && lastVolume("g1") == 0;
    })) << calls.join(", ").toStdString();

    // Muting the page silences the tiles too.
    calls.clear();
    // The mute is a plain field, so the playhead is moved as well to make the binding look at it.
    rig.stage.muted = true;
    rig.stage.at(1'500, "g1");
    EXPECT_TRUE(rig.settle([&] { return calls.contains("volume:g2:0"); }));
    runTask(binding.close());
}

// Takes the controller through the page's actions in sequence, so each step relies on the state
// the earlier ones left: one recording, one clip, then a track made for that clip.
TEST(SessionAudioController, EnablesRemovesAndMutesAClipThroughItsOwnTrack)
{
    AudioRig rig;
    const auto first = rig.recording("a.wav", 0, false);
    const QString clip = rig.file("clip.mp4");
    SessionVideoClip chapter;
    chapter.path = clip;
    chapter.groupId = "g1";
    // The controller asks this function for a group's clips and gets an empty list for a group it
    // doesn't know. The chapter is declared before the controller because the function refers to
    // it.
    SessionAudioController controller(rig.runtime, rig.session, [&](const QString &group) {
        return group == "g1" ? QList<SessionVideoClip>{chapter} : QList<SessionVideoClip>{};
    });
    runTask(controller.load());
    ASSERT_EQ(controller.recordings().size(), 1);
    EXPECT_TRUE(controller.missing().isEmpty());
    // The clip has no track yet and still counts as audible, since the session has no mix of its
    // own so far.
    EXPECT_TRUE(controller.isClipAudibleForTesting("g1"));

    runTask(controller.setEnabled(first, true));
    EXPECT_TRUE(controller.recordings().front().enabled());
    // Muting a clip makes its clip-sound track, linked in place, and turns it off.
    runTask(controller.setClipEnabled("g1", false));
    EXPECT_FALSE(controller.isClipAudibleForTesting("g1"));
    EXPECT_EQ(controller.tracks().size(), 2);
    EXPECT_TRUE(QFileInfo::exists(clip));
    EXPECT_EQ(runTask(resolveSessionClipSound(&rig.runtime, rig.session, 1, "g1")).volume, 0.0);
    // Turning the clip on again reuses the track that muting made, so there are still two: the
    // recording and the clip's sound.
    runTask(controller.setClipEnabled("g1", true));
    EXPECT_TRUE(controller.isClipAudibleForTesting("g1"));
    EXPECT_EQ(controller.tracks().size(), 2);

    // The file vanishes behind the controller's back, and it is loaded again so that it looks at
    // the files anew.
    QFile::remove(rig.dir.path() + "/rec/a.wav");
    runTask(controller.load());
    EXPECT_EQ(controller.missing(), QSet<QString>{first.id()});
    // A track whose file is already gone can be removed like any other, and that is not a failure.
    runTask(controller.remove(first.id()));
    EXPECT_TRUE(controller.recordings().isEmpty());
    EXPECT_FALSE(controller.failure());

    // The session now has a mix of its own: only its enabled clip sounds are heard.
    ASSERT_TRUE(controller.explicitMix());
    // "g2" is selected but has no enabled track. Once there is a mix of its own the selection no
    // longer decides what is heard, so the answer is "g1" alone.
    const SessionVideoManageAudio audio = sessionVideoManageAudio(controller, {"g2", "g1"}, {}, "g2");
    EXPECT_EQ(audio.audibleGroups, QSet<QString>{"g1"});
    EXPECT_FALSE(audio.busy);
    // With its one enabled clip sound turned off, the session falls silent and does not return to
    // the selected group.
    runTask(controller.setClipEnabled("g1", false));
    EXPECT_TRUE(sessionVideoManageAudio(controller, {"g2", "g1"}, {}, "g2").audibleGroups.isEmpty());
}

// Footage filmed without sound: its files hold no audio stream.
class SoundlessClips : public ProbeOnly {
public:
    QCoro::Task<QList<AudioStreamInfo>> probe(QString path) override
    {
        // The file's own name decides, not the folder it is in. An empty list stands for a file
        // that was read without trouble but has no sound in it.
        if (QFileInfo(path).fileName().startsWith(QLatin1String("mute")))
            co_return QList<AudioStreamInfo>{};
        auto probing = ProbeOnly::probe(path);
        co_return co_await probing;
    }
};

// Separates two cases that both end without a track: a clip that has no sound, which is fine, and
// a clip whose file can't be found, which is a failure.
TEST(SessionAudioController, AClipWithoutSoundIsNoFailureAndAClipsFailureGoesWithTheClip)
{
    AudioRig rig(std::make_shared<SoundlessClips>());
    QMap<QString, SessionVideoClip> chapters;
    // "mute.mp4" is really written to the folder, while "nowhere.mp4" is just a path at which no
    // file is ever made.
    for (const auto &[group, path] : {std::pair{"mute", rig.file("mute.mp4")}, std::pair{"gone", rig.dir.path() + "/nowhere.mp4"}}) {
        chapters[group].path = path;
        chapters[group].groupId = group;
    }
    SessionAudioController controller(rig.runtime, rig.session, [&](const QString &group) {
        return chapters.contains(group) ? QList<SessionVideoClip>{chapters[group]} : QList<SessionVideoClip>{};
    });
    runTask(controller.load());

    // Turning off or tuning the sound of a clip that has none makes no track and no failure.
    runTask(controller.setClipEnabled("mute", false));
    EXPECT_FALSE(controller.failure());
    EXPECT_FALSE(runTask(controller.clipSoundTrack("mute")));
    EXPECT_FALSE(controller.failure());
    EXPECT_TRUE(controller.tracks().isEmpty());

    // A clip whose file is not there fails, and says so while the clip is in the session only.
    runTask(controller.setClipEnabled("gone", false));
    ASSERT_TRUE(controller.failure());
    // The failure is passed on when the failed clip's group is among those listed. The next line
    // asks the same controller without that group and gets none, though the controller still holds
    // it.
    EXPECT_EQ(sessionVideoManageAudio(controller, {"mute", "gone"}, {}).failure, controller.failure());
    EXPECT_FALSE(sessionVideoManageAudio(controller, {"mute"}, {}).failure);
}

// Reading a clip's file waits until the test lets it go.
class GatedProbe final : public ProbeOnly {
public:
    testing::AnswerGate gate;
    QCoro::Task<QList<AudioStreamInfo>> probe(QString path) override
    {
        // The gate lets calls straight through until a test holds it, so a controller can be
        // loaded normally first.
        co_await gate.pass();
        auto probing = ProbeOnly::probe(path);
        co_return co_await probing;
    }
};

// Muting two chapters takes two reads, and the controller is destroyed during the first. The rest
// of the work must live on without it, and must not go back to it for the second chapter.
TEST(SessionAudioController, AClipMutedAsThePageClosesIsStillMutedAndTheGoneControllerIsNotRead)
{
    auto decoder = std::make_shared<GatedProbe>();
    AudioRig rig(decoder);
    QList<SessionVideoClip> chapters;
    // Both files are chapters of the same group, numbered 1 and 2 from the size the list has
    // before each is added.
    for (const char *name : {"GX010001.mp4", "GX020001.mp4"}) {
        SessionVideoClip chapter;
        chapter.path = rig.file(name);
        chapter.groupId = "g1";
        chapter.chapterIndex = chapters.size() + 1;
        chapters.append(chapter);
    }
    // Held by pointer so that the test can destroy it while its own work is still waiting.
    auto controller = std::make_unique<SessionAudioController>(rig.runtime, rig.session,
        [&](const QString &group) { return group == "g1" ? chapters : QList<SessionVideoClip>{}; });
    runTask(controller->load());

    // Held only after the load has finished, so that the one read caught at the gate belongs to
    // the muting.
    decoder->gate.hold();
    startDetached(controller->setClipEnabled("g1", false));
    // Until a read is known to be waiting, the work may not have got that far, and destroying the
    // controller would test something else.
    ASSERT_TRUE(rig.settle([&] { return decoder->gate.waiting == 1; }));
    // The page goes while the first chapter is read; both chapters' sound is made and muted all the same.
    controller.reset();
    decoder->gate.release();
    // The controller is gone, so the outcome is read from the repository. Two tracks are required
    // along with none enabled, because an empty list would pass the second condition by itself.
    ASSERT_TRUE(rig.settle([&] {
        const QList<SessionAudioTrack> tracks = rig.repo().tracks();
        return tracks.size() == 2 && std::none_of(tracks.begin(), tracks.end(), [](const SessionAudioTrack &t) { return t.enabled(); });
    }));
    for (const SessionAudioTrack &track : rig.repo().tracks())
        EXPECT_EQ(track.kind(), SessionAudioKind::video);
}

// The choice falls to the selected group, then to the first one listed, then to nothing. No clips
// need looking up for that, so the controller is given an empty function.
TEST(SessionAudioController, WithoutAMixOfItsOwnOnlyTheClipBeingWorkedOnIsHeard)
{
    AudioRig rig;
    SessionAudioController controller(rig.runtime, rig.session, {});
    runTask(controller.load());
    ASSERT_FALSE(controller.explicitMix());
    struct Case {
        const char *name;
        QStringList groups;
        std::optional<QString> selected;
        QSet<QString> audible;
    };
    // The second case has the same groups as the first but no selection, which moves the answer
    // from "g2" to "g1".
    const Case cases[] = {
        {"the selected group", {"g1", "g2"}, QString("g2"), {"g2"}},
        {"none selected: the first segment's group", {"g1", "g2"}, std::nullopt, {"g1"}},
        {"no clips", {}, std::nullopt, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sessionVideoManageAudio(controller, c.groups, {}, c.selected).audibleGroups, c.audible) << c.name;
}

// Coverage is how much of the selected group's video a recording has sound for. Each file lasts 60
// s, so the three offsets give a recording that starts late, one that covers everything and one
// that misses the video altogether.
TEST(SessionAudioController, TheManagePanelsCoverageIsThatOfTheSelectedClipGroup)
{
    AudioRig rig;
    const auto late = rig.recording("late.wav", -5'000); // its sound starts 5 s into the video
    const auto whole = rig.recording("whole.wav", 0);
    // The file is already at 120 s when the session starts, past its own end at 60 s, so it has
    // nothing to give this video.
    const auto before = rig.recording("before.wav", 120'000);
    SessionAudioController controller(rig.runtime, rig.session, [](const QString &) { return QList<SessionVideoClip>{}; });
    runTask(controller.load());
    // A segment from 0 to 60'000 ms of the session, the start being left at its default.
    SessionVideoSegment video;
    video.groupId = "g1";
    video.chapterIndex = 1;
    video.sessionEndMs = 60'000;
    video.durationMs = 60'000;
    video.localPath = rig.file("clip.mp4");
    SessionVideoSegment other = video;
    other.groupId = "g2";
    other.sessionStartMs = 100'000;
    other.sessionEndMs = 110'000;
    other.durationMs = 10'000;
    // The wanted segment is listed second, so it has to be found by its group and not by its place
    // in the list.
    const auto coverage = sessionVideoManageAudioCoverage(controller, SessionVideoAlignment(), "g1", {other, video});
    ASSERT_TRUE(coverage);
    EXPECT_EQ(coverage->videoMs, 60'000);
    // With an offset of -5'000 the file begins at 5 s and would run on to 65 s; the range is cut
    // at the video's end, giving 5'000 to 60'000.
    EXPECT_EQ(coverage->partialRecordings.value(late.id()), (SessionAudioCoverageRange{5'000, 60'000}));
    EXPECT_TRUE(coverage->coversWholeVideo(whole.id()));
    EXPECT_TRUE(coverage->partialRecordings.contains(before.id()));
    // A recording that misses the video is still listed among the partial ones, but with no range.
    // Both have to be checked, because a lookup of an unknown id gives no range either.
    EXPECT_FALSE(coverage->partialRecordings.value(before.id()).has_value());
    // Silent stretches are only looked for once the session has a mix of its own.
    if (!controller.explicitMix()) {
        EXPECT_TRUE(coverage->silent.isEmpty());
    }
    // Another group is another video: 10 s long, which "whole" no longer covers.
    EXPECT_EQ(sessionVideoManageAudioCoverage(controller, SessionVideoAlignment(), "g2", {other, video})->videoMs, 10'000);
    // Without a selected group, or with one that has no segment, there is no video to measure and
    // so no coverage at all.
    EXPECT_FALSE(sessionVideoManageAudioCoverage(controller, SessionVideoAlignment(), std::nullopt, {video}));
    EXPECT_FALSE(sessionVideoManageAudioCoverage(controller, SessionVideoAlignment(), "gone", {video}));
}

// The status shown depends on who placed the recording. A source that isn't recognised counts as
// estimated, so a new name degrades to that instead of passing as measured.
TEST(SessionAudioController, SyncStatusOfARecording)
{
    const struct {
        std::optional<QString> source;
        SessionVideoClipSyncStatus status;
    } cases[] = {
        {std::nullopt, SessionVideoClipSyncStatus::unsynced},
        {QStringLiteral("manual"), SessionVideoClipSyncStatus::manual},
        {QStringLiteral("soundMatch"), SessionVideoClipSyncStatus::autoMeasured},
        {QStringLiteral("somethingElse"), SessionVideoClipSyncStatus::estimated},
    };
    for (const auto &c : cases) {
        SessionAudioTrackFields f;
        f.id = "t";
        f.fingerprint = "fp";
        f.durationUs = 1'000'000;
        f.syncSource = c.source;
        EXPECT_EQ(sessionAudioSyncStatus(SessionAudioTrack(f)), c.status) << c.source.value_or("none").toStdString();
    }
}

// Stands in for the methods' detectors: reports and gives the breakdown it is told.
class ScriptedRecordingAutoSync final : public SessionRecordingAutoSync {
public:
    using SessionRecordingAutoSync::SessionRecordingAutoSync;

    VideoAutoSyncBreakdown answer;
    // Mutable because resolve() is const and still has to note what it was asked. Requests are
    // kept as copies, so a test can look at them after the run.
    mutable std::vector<SessionRecordingAutoSyncRequest> asked;

    QCoro::Task<VideoAutoSyncBreakdown> resolve(SessionRecordingAutoSyncRequest request) const override
    {
        asked.push_back(request);
        // Outcomes are reported one by one before the whole breakdown is returned. The callback
        // may be empty, as it is in the runs below that don't follow progress.
        for (const VideoAutoSyncMethodOutcome &outcome : answer.outcomes)
            if (request.onMethod)
                request.onMethod(outcome.method, outcome);
        co_return answer;
    }
};

// A run of every method stores the place it applies, with the method as the recording's sync
// source and automatic place; a method run alone only reports; an apply stores the offset the
// member chose and keeps a recording that was placed before as the member set it.
TEST(SessionAudioController, TheAutoSyncOfARecordingStoresWhatItAppliesUnderTheMethodsName)
{
    AudioRig rig;
    // The time the recorder started is worked out from the session's start, so the session needs
    // one before the automatic place is stored.
    rig.session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    const auto track = rig.recording("mic.wav", 0, false); // imported, not yet placed
    SessionAudioController controller(rig.runtime, rig.session, {});
    runTask(controller.load());
    auto owned = std::make_shared<ScriptedRecordingAutoSync>(std::make_shared<SessionRecordingIntake>(rig.runtime), nullptr);
    // The shared pointer goes to the controller; this plain one reaches the double's own fields
    // and stays valid as long as "owned" does.
    ScriptedRecordingAutoSync *autoSync = owned.get();
    controller.setAutoSyncForTesting(owned);
    // Reads the track from the repository on every call, so the checks see what was stored and not
    // a copy taken before the change.
    const auto stored = [&] { return rig.repo().tracks().front(); };

    const VideoAutoSyncMethodOutcome clock{VideoAutoSyncMethod::recordingClock, true, std::nullopt, true, true, 12'500,
                                           VideoAutoSyncConfidence::medium};
    // The place found is in milliseconds and the stored offset in microseconds, so 12'500 here
    // becomes 12'500'000 in the track.
    autoSync->answer = {{clock}, VideoAutoSyncAppliedResult{12'500, QStringLiteral("recordingClock")}};
    QStringList progress;
    const SessionVideoAutoSyncProgress follow = [&](VideoAutoSyncMethod method, const std::optional<VideoAutoSyncMethodOutcome> &) {
        progress << videoAutoSyncMethodName(method);
    };
    // No single method is named, so this is the run of every method, the kind that also stores its
    // result.
    const auto all = runTask(controller.detectAutoSync(track.id(), follow, VideoAutoSyncMode::onDemand, std::nullopt));
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, autoSync->answer);
    EXPECT_EQ(progress, QStringList{"recordingClock"});
    ASSERT_EQ(autoSync->asked.size(), 1u);
    EXPECT_EQ(autoSync->asked.front().path, rig.dir.path() + QStringLiteral("/rec/mic.wav"));
    EXPECT_EQ(autoSync->asked.front().track.id(), track.id());
    EXPECT_EQ(stored().mapping().offsetUs, 12'500'000);
    EXPECT_EQ(stored().syncSource(), QStringLiteral("recordingClock"));
    EXPECT_EQ(stored().autoOffsetUs(), 12'500'000);
    EXPECT_EQ(stored().autoSyncSource(), QStringLiteral("recordingClock"));
    EXPECT_EQ(stored().recordingStartedAtMs(), 1'700'000'000'000 - 12'500); // the recorder began before the session
    EXPECT_TRUE(stored().enabled()); // placed, so heard
    EXPECT_EQ(sessionAudioSyncStatus(stored()), SessionVideoClipSyncStatus::estimated);
    EXPECT_FALSE(controller.syncingTrack());

    // Alone, a method's find is only reported.
    const VideoAutoSyncMethodOutcome sound{VideoAutoSyncMethod::soundMatch, true, std::nullopt, true, true, 14'000,
                                           VideoAutoSyncConfidence::high};
    autoSync->answer = {{sound}, VideoAutoSyncAppliedResult{14'000, QStringLiteral("soundMatch")}};
    // The answer holds an applied place of 14'000 ms, yet the track has to stay at 12'500'000 µs,
    // because a single method was asked for.
    ASSERT_TRUE(runTask(controller.detectAutoSync(track.id(), {}, VideoAutoSyncMode::onDemand, VideoAutoSyncMethod::soundMatch)));
    EXPECT_EQ(autoSync->asked.back().only, VideoAutoSyncMethod::soundMatch);
    EXPECT_EQ(stored().mapping().offsetUs, 12'500'000);

    // Chosen by the member, turned off before: stored off at the found place.
    runTask(controller.setEnabled(stored(), false));
    EXPECT_TRUE(runTask(controller.applyAutoSync(track.id(), 14'000, QStringLiteral("soundMatch"))));
    EXPECT_EQ(stored().mapping().offsetUs, 14'000'000);
    EXPECT_EQ(stored().syncSource(), QStringLiteral("soundMatch"));
    EXPECT_EQ(stored().autoSyncSource(), QStringLiteral("soundMatch"));
    EXPECT_FALSE(stored().enabled());

    // Nothing runs for a recording that is not here.
    EXPECT_FALSE(runTask(controller.detectAutoSync("gone", {}, VideoAutoSyncMode::onDemand, std::nullopt)));
    EXPECT_FALSE(runTask(controller.applyAutoSync("gone", 1'000, QStringLiteral("chirp"))));
    // The track is still known but its file is gone, which also stops a run.
    QFile::remove(rig.dir.path() + QStringLiteral("/rec/mic.wav"));
    EXPECT_FALSE(runTask(controller.detectAutoSync(track.id(), {}, VideoAutoSyncMode::onDemand, std::nullopt)));
    // Still the two requests made earlier: the runs for an unknown track and for a missing file
    // were turned away before reaching the detectors.
    EXPECT_EQ(autoSync->asked.size(), 2u);
}

// Works on plain values without a dialog or repository: a track is turned into a form, and the
// form is applied to the track again, first untouched and then edited.
TEST(SessionAudioTrackSettings, TheFormAppliedToATrack)
{
    SessionAudioTrackFields f;
    f.id = "t";
    f.label = "Helmet mic";
    f.fingerprint = "fp";
    f.durationUs = 1'000'000;
    f.channelLevelsAuto = true;
    f.leftGainDb = -3;
    f.mapping = AudioTimeMapping{2'000'000};
    f.syncSource = QStringLiteral("manual");
    // The automatic place differs from the one in use, 1'500'000 against 2'000'000 µs, and the
    // current source is "manual". That leaves something to go back to.
    f.autoOffsetUs = 1'500'000;
    f.autoSyncSource = QStringLiteral("soundMatch");
    const SessionAudioTrack track(f);
    const SessionAudioTrackSettingsForm same = sessionAudioTrackSettingsForm(track);
    EXPECT_TRUE(sessionAudioTrackCanRevertToAutoSync(track));

    // Unchanged, the track keeps everything, automatic channel levels included.
    const SessionAudioTrack kept = sessionAudioTrackWithSettings(track, same);
    EXPECT_EQ(kept.toJson(), track.toJson());

    SessionAudioTrackSettingsForm edited = same;
    edited.label = "  ";
    // Below the lowest level allowed, so it is raised to -60.
    edited.gainDb = -75;
    // A value that is not a number must not reach the track; it is stored as 0.
    edited.rightGainDb = std::numeric_limits<double>::quiet_NaN();
    edited.rumbleCut = true;
    edited.revertToAutoSync = true;
    const SessionAudioTrack changed = sessionAudioTrackWithSettings(track, edited);
    EXPECT_EQ(changed.label(), "Helmet mic"); // a blank name keeps the old one
    EXPECT_EQ(changed.gainDb(), -60.0);
    EXPECT_EQ(changed.rightGainDb(), 0.0);
    // After these edits the channel levels count as set by hand. The form has one switch for the
    // rumble cut, and it sets both channels.
    EXPECT_FALSE(changed.channelLevelsAuto());
    EXPECT_TRUE(changed.leftRumbleCut() && changed.rightRumbleCut());
    EXPECT_EQ(changed.mapping().offsetUs, 1'500'000);
    EXPECT_EQ(changed.syncSource(), QStringLiteral("soundMatch"));
    // Going back has put the automatic offset and its source in use, so there is nothing further
    // to revert to.
    EXPECT_FALSE(sessionAudioTrackCanRevertToAutoSync(changed));
}

// Uses the real dialogs. They are children of the page and are found by their object names, so
// renaming a widget breaks these lookups and not the compilation.
TEST(SessionAudioTrackSettings, TheDialogStoresWhatIsSavedAndTheAutoSyncDialogLinesTheRecordingUp)
{
    AudioRig rig;
    rig.session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    const auto track = rig.recording("mic.wav", 0);
    SessionAudioTrackChanges started;
    // The recorder began 4 s before the session, so at the session's start its file is 4'000 ms
    // in. That is the +4.000s shown later and the 4'000'000 µs stored.
    started.recordingStartedAtMs = 1'700'000'000'000 - 4'000;
    runTask(rig.repo().update(track.copyWith(started)));
    SessionAudioController controller(rig.runtime, rig.session, {});
    runTask(controller.load());
    LocalizationService localization;
    // The locale is fixed because some labels are compared with English text written out below.
    localization.setLocale(AppLocale{"en", {}, {}});
    const AppLocalizations &l10n = localization.l10n();
    // Declared after the controller and the localization so that it is destroyed before them,
    // taking along the dialogs that use them.
    QWidget page;

    openSessionAudioTrackSettings(&page, controller, track.id(), l10n);
    auto *dialog = page.findChild<SessionAudioTrackSettingsDialog *>("session-audio-track-settings");
    ASSERT_TRUE(dialog);
    dialog->findChild<QDoubleSpinBox *>("session-audio-track-level")->setValue(-6);
    dialog->findChild<QLineEdit *>("session-audio-track-name")->setText("Helmet");
    dialog->accept();
    // Accepting only starts the save. Waiting for the level as well as for an idle controller
    // keeps the check from passing before the save has begun.
    ASSERT_TRUE(waitUntil([&] { return !controller.isBusy() && controller.recordings().front().gainDb() == -6.0; }, 5'000));
    EXPECT_EQ(controller.recordings().front().label(), "Helmet");

    // "Find alignment automatically" leaves the settings for the recording's sync details, run at
    // once: here only its recorder's clock places it.
    openSessionAudioTrackSettings(&page, controller, track.id(), l10n);
    dialog = page.findChild<SessionAudioTrackSettingsDialog *>("session-audio-track-settings");
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton *>("session-audio-track-auto-align")->click();
    QWidget *details = nullptr;
    // The details open later and fill in as the run proceeds, so the widget and its label are
    // looked up on every try until the notice says the alignment was found.
    ASSERT_TRUE(waitUntil([&] {
        details = page.findChild<QWidget *>("session-audio-auto-sync");
        const auto *notice = details ? details->findChild<QLabel *>("sync-log-notice") : nullptr;
        return notice && notice->text() == l10n.videoSyncAutoDetected();
    }, 5'000));
    EXPECT_EQ(details->findChild<QLabel *>("sync-method-text-recordingClock")->text(),
              QStringLiteral("Recorder timecode — estimated (+4.000s)"));
    EXPECT_EQ(details->findChild<QLabel *>("sync-method-text-chirp")->text(), QStringLiteral("Sync chirp — not available"));
    EXPECT_EQ(controller.recordings().front().mapping().offsetUs, 4'000'000);
    EXPECT_EQ(controller.recordings().front().syncSource(), QStringLiteral("recordingClock"));
}

// Two channels of a steady tone at the given amplitudes, for a minute.
class ToneDecoder final : public SessionAudioDecoder {
public:
    ToneDecoder(float left, float right) : m_left(left), m_right(right) { }
    QCoro::Task<QList<AudioStreamInfo>> probe(QString) override { co_return QList<AudioStreamInfo>{{0, 60'000'000, 2}}; }
    QCoro::Task<AudioPcmWindow> decode(QString, int, qint64 startUs, qint64 durationUs, int sampleRate) override
    {
        // Counted so that a test can tell how many stretches were read, whatever their length.
        ++decodes;
        AudioPcmWindow window;
        window.startUs = startUs;
        window.sampleRate = sampleRate;
        // A frame is one sample for each channel: one second at 48'000 Hz gives 48'000 frames and
        // 96'000 samples, left and right in turn.
        const qint64 frames = durationUs * sampleRate / 1'000'000;
        for (qint64 i = 0; i < frames; ++i) {
            // The sign flips with every frame while the size stays the same, so peak and effective
            // level both equal the amplitude given. That makes the gains expected from balancing
            // exact.
            const float wave = (i % 2) ? 1.0f : -1.0f;
            window.samples.push_back(m_left * wave);
            window.samples.push_back(m_right * wave);
        }
        co_return window;
    }
    int decodes = 0;

private:
    float m_left;
    float m_right;
};

// The tone, read only once the test lets it go.
class GatedTone final : public SessionAudioDecoder {
public:
    testing::AnswerGate gate;
    QCoro::Task<QList<AudioStreamInfo>> probe(QString path) override
    {
        // Probing is not gated, so a file can be imported and loaded while decoding is held back.
        auto probing = m_tone.probe(path);
        co_return co_await probing;
    }
    QCoro::Task<AudioPcmWindow> decode(QString path, int stream, qint64 startUs, qint64 durationUs, int sampleRate) override
    {
        co_await gate.pass();
        auto decoding = m_tone.decode(path, stream, startUs, durationUs, sampleRate);
        co_return co_await decoding;
    }

private:
    // The left channel is twice as loud as the right, so there is something for balancing to
    // correct once the gate opens.
    ToneDecoder m_tone {0.5f, 0.25f};
};

// What the settings tests share. The controller starts out empty because each test first stores
// its recording and then creates the controller and loads it; open() must not be called before
// that.
struct TrackSettingsRig {
    explicit TrackSettingsRig(std::shared_ptr<SessionAudioDecoder> decoder) : rig(std::move(decoder))
    {
        localization.setLocale(AppLocale {"en", {}, {}});
    }
    // Runs before the members are destroyed, so the controller and the runtime are still whole. A
    // test may have destroyed its controller itself, in which case there is nothing to load.
    ~TrackSettingsRig()
    {
        // The runtime's library answers in order: one more load ends after what the test left.
        if (controller)
            runTask(controller->load());
    }
    // The dialog once its waveform, when it has one, has been read: nothing of it runs on
    // after the test.
    SessionAudioTrackSettingsDialog *open(const QString &trackId, SessionAudioFilePicker pick = {})
    {
        openSessionAudioTrackSettings(&page, *controller, trackId, localization.l10n(), std::move(pick));
        auto *dialog = page.findChild<SessionAudioTrackSettingsDialog *>("session-audio-track-settings");
        QWidget *waveform = dialog ? dialog->findChild<QWidget *>("session-audio-track-waveform") : nullptr;
        // There is no waveform when the track's file is missing, and then there is nothing to wait
        // for.
        if (waveform) {
            EXPECT_TRUE(waitUntil([&] { return waveform->property("loaded").toBool(); }, 5'000));
        }
        return dialog;
    }
    // Gives null when the dialog has no such widget, which the tests also use to check that
    // something is not shown.
    template <typename T = QWidget>
    T *in(SessionAudioTrackSettingsDialog *dialog, const char *key) { return dialog->findChild<T *>(key); }

    // Destroyed in reverse order: the page with its dialogs first, then the localization and the
    // controller they were opened with, and the runtime last.
    AudioRig rig;
    std::unique_ptr<SessionAudioController> controller;
    LocalizationService localization;
    QWidget page;
};

// Balancing lowers the louder channel and leaves the quieter one alone. With one channel silent no
// gain could even them out, so the levels are left as they were and the dialog says why.
TEST(SessionAudioTrackSettings, AutoBalanceLowersTheLouderChannelOrSaysOneIsSilent)
{
    const struct {
        const char *name;
        float left;
        float right;
        const char *state;
        bool changed;
    } cases[] = {
        {"left twice as loud", 0.5f, 0.25f, "balanced", true},
        {"right silent", 0.5f, 0.0f, "silent", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto decoder = std::make_shared<ToneDecoder>(c.left, c.right);
        TrackSettingsRig t(decoder);
        const auto track = t.rig.recording("mic.wav", 0);
        t.controller = std::make_unique<SessionAudioController>(t.rig.runtime, t.rig.session, SessionAudioController::ClipChapters {});
        runTask(t.controller->load());
        auto *dialog = t.open(track.id());
        ASSERT_TRUE(dialog);
        auto *status = t.in<QLabel>(dialog, "session-audio-track-auto-balance-status");
        EXPECT_TRUE(status->isHidden());
        // Opening the dialog has already decoded for the waveform, and open() waited for that to
        // end. Counting from here leaves only the reads made for balancing.
        const int decodesBefore = decoder->decodes;
        t.in<QPushButton>(dialog, "session-audio-track-auto-balance")->click();
        // The state is filled in when the measuring is done, so it tells a finished run from one
        // that is still going on.
        ASSERT_TRUE(waitUntil([&] { return !status->property("state").toString().isEmpty(); }, 5'000));
        EXPECT_EQ(status->property("state").toString(), c.state);
        // Stretches spread over the minute, not the first ten seconds alone.
        EXPECT_EQ(decoder->decodes - decodesBefore, SessionAudioController::kBalanceWindows);
        const SessionAudioTrack stored = t.controller->recordings().front();
        if (c.changed) {
            EXPECT_EQ(status->text(), t.localization.l10n().sessionAudioAutoBalanced());
            // Bringing 0.5 down to 0.25 takes 20 * log10(0.25 / 0.5), about -6.02 dB; the right
            // channel keeps 0.
            EXPECT_NEAR(stored.leftGainDb(), -6.02, 0.05);
            EXPECT_NEAR(stored.rightGainDb(), 0.0, 0.05);
            EXPECT_TRUE(stored.channelLevelsAuto());
            EXPECT_NEAR(t.in<QDoubleSpinBox>(dialog, "session-audio-track-left")->value(), -6.0, 0.01);
            // Saved untouched, the levels stay the ones auto balance set.
            dialog->accept();
            ASSERT_TRUE(waitUntil([&] { return !t.controller->isBusy(); }, 5'000));
            EXPECT_TRUE(t.controller->recordings().front().channelLevelsAuto());
            // The box shows -6.0 while the track holds about -6.02. The narrow tolerance makes
            // sure that saving doesn't write the rounded figure back.
            EXPECT_NEAR(t.controller->recordings().front().leftGainDb(), stored.leftGainDb(), 1e-9);
        } else {
            EXPECT_EQ(status->text(), t.localization.l10n().sessionAudioAutoBalanceSilent());
            EXPECT_EQ(stored.leftGainDb(), track.leftGainDb());
            EXPECT_FALSE(stored.channelLevelsAuto());
        }
    }
}

TEST(SessionAudioTrackSettings, AHandSetLevelHidesTheAutoBalanceNoteAndIsNoLongerAutomatic)
{
    TrackSettingsRig t(std::make_shared<ToneDecoder>(0.5f, 0.25f));
    auto track = t.rig.recording("mic.wav", 0);
    SessionAudioTrackChanges automatic;
    // Two decimals on purpose, so that a level read back from the box's rounded display would show
    // up as a difference.
    automatic.leftGainDb = -3.27;
    automatic.channelLevelsAuto = true;
    track = track.copyWith(automatic);
    runTask(t.rig.repo().update(track));
    t.controller = std::make_unique<SessionAudioController>(t.rig.runtime, t.rig.session, SessionAudioController::ClipChapters {});
    runTask(t.controller->load());

    auto *dialog = t.open(track.id());
    ASSERT_TRUE(dialog);
    auto *status = t.in<QLabel>(dialog, "session-audio-track-auto-balance-status");
    EXPECT_FALSE(status->isHidden());
    EXPECT_EQ(status->text(), t.localization.l10n().sessionAudioAutoBalanced());
    // The box shows one decimal; the level it stands for is kept exactly.
    EXPECT_EQ(dialog->form().leftGainDb, -3.27);
    // One edit of one side is enough to take the note away at once, before anything is saved.
    t.in<QDoubleSpinBox>(dialog, "session-audio-track-left")->setValue(-1.0);
    EXPECT_TRUE(status->isHidden());
    dialog->accept();
    ASSERT_TRUE(waitUntil([&] { return t.controller->recordings().front().leftGainDb() == -1.0; }, 5'000));
    // The save has to clear the automatic mark along with storing the level, or the new value
    // would still pass for a measured one.
    EXPECT_FALSE(t.controller->recordings().front().channelLevelsAuto());
}

// Goes through the dialog of a track whose file was moved: a cancelled choice, a successful one,
// and then the ordinary dialog once the file is known again.
TEST(SessionAudioTrackSettings, AMissingFileIsLocatedAndAFoundTrackShowsItsWaveform)
{
    TrackSettingsRig t(std::make_shared<ToneDecoder>(0.5f, 0.5f));
    const auto track = t.rig.recording("mic.wav", 0);
    const QString path = t.rig.dir.path() + "/rec/mic.wav";
    const QString moved = t.rig.dir.path() + "/elsewhere/mic.wav";
    QDir().mkpath(QFileInfo(moved).path());
    ASSERT_TRUE(QFile::rename(path, moved));
    t.controller = std::make_unique<SessionAudioController>(t.rig.runtime, t.rig.session, SessionAudioController::ClipChapters {});
    runTask(t.controller->load());
    ASSERT_TRUE(t.controller->missing().contains(track.id()));

    // The picker reads this when it is called, so the same dialog can be answered twice in
    // different ways: first with nothing, which is a cancelled choice, then with the new path.
    std::optional<QString> answer;
    int asked = 0;
    auto pick = [&](QWidget *, QString) -> QCoro::Task<std::optional<QString>> {
        ++asked;
        co_return copyOf(answer);
    };
    auto *dialog = t.open(track.id(), pick);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(t.in(dialog, "session-audio-track-waveform"), nullptr); // nothing to draw from
    auto *missing = t.in(dialog, "session-audio-track-missing");
    ASSERT_NE(missing, nullptr);
    auto *locate = t.in<QPushButton>(dialog, "session-audio-track-locate");
    EXPECT_EQ(locate->text(), t.localization.l10n().sessionAudioLocate());

    // Nothing chosen: nothing changes.
    locate->click();
    // The count shows that the picker was asked, and the enabled box that the dialog has finished
    // with the answer. Either one alone could be true too early.
    ASSERT_TRUE(waitUntil([&] { return asked == 1 && missing->isEnabled(); }, 5'000));
    EXPECT_FALSE(missing->isHidden());

    answer = moved;
    locate->click();
    ASSERT_TRUE(waitUntil([&] { return missing->isHidden(); }, 5'000));
    EXPECT_FALSE(t.controller->missing().contains(track.id()));
    EXPECT_TRUE(t.in(dialog, "session-audio-track-locate-failure")->isHidden());
    // The closed dialog is deleted through the event loop. Serving that first keeps the next
    // lookup by name from finding the old dialog.
    dialog->reject();
    drainPostedEvents();

    // Found, the track shows its waveform under its screen-reader name.
    dialog = t.open(track.id());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(t.in(dialog, "session-audio-track-missing"), nullptr);
    QWidget *waveform = t.in(dialog, "session-audio-track-waveform");
    ASSERT_NE(waveform, nullptr);
    EXPECT_EQ(waveform->accessibleName(), t.localization.l10n().sessionAudioWaveform());
}

// The driver closes the settings while the file panel is open: the file chosen after it closed
// still links the track, though the dialog and its actions are gone.
TEST(SessionAudioTrackSettings, AFileChosenAfterTheDialogClosedStillLinksTheTrack)
{
    TrackSettingsRig t(std::make_shared<ToneDecoder>(0.5f, 0.5f));
    const auto track = t.rig.recording("mic.wav", 0);
    const QString moved = t.rig.dir.path() + "/elsewhere/mic.wav";
    QDir().mkpath(QFileInfo(moved).path());
    ASSERT_TRUE(QFile::rename(t.rig.dir.path() + "/rec/mic.wav", moved));
    t.controller = std::make_unique<SessionAudioController>(t.rig.runtime, t.rig.session, SessionAudioController::ClipChapters {});
    runTask(t.controller->load());
    ASSERT_TRUE(t.controller->missing().contains(track.id()));

    testing::AnswerGate panel;
    panel.hold();
    // The path is held by value and the gate by reference, so the gate has to outlive the waiting
    // choice. It does, being declared before it in the same test.
    auto pick = [&panel, moved](QWidget *, QString) -> QCoro::Task<std::optional<QString>> {
        co_await panel.pass();
        co_return moved;
    };
    // Turns null when the dialog is deleted, which lets the test prove that it is really gone
    // before the file is chosen.
    QPointer<SessionAudioTrackSettingsDialog> dialog = t.open(track.id(), pick);
    ASSERT_TRUE(dialog);
    t.in<QPushButton>(dialog, "session-audio-track-locate")->click();
    ASSERT_EQ(panel.waiting, 1);
    dialog->reject();
    drainPostedEvents();
    ASSERT_TRUE(dialog.isNull());

    panel.release();
    // The dialog no longer exists to be asked, so the controller shows whether the choice arrived.
    ASSERT_TRUE(waitUntil([&] { return !t.controller->missing().contains(track.id()); }, 5'000));
    EXPECT_EQ(t.controller->boundPathFor(track.id()), std::optional<QString>(moved));
}

// One round waits in the file panel and the other in the measuring of the channels. Here the
// controller goes along with the dialog, so what is still running may use neither.
TEST(SessionAudioTrackSettings, APageClosedWhileAFileIsPickedOrTheChannelsMeasuredIsNotReadAfter)
{
    for (const bool balance : {false, true}) {
        SCOPED_TRACE(balance ? "auto balance" : "locate");
        auto decoder = std::make_shared<GatedTone>();
        TrackSettingsRig t(decoder);
        const auto track = t.rig.recording("mic.wav", 0);
        const QString kept = t.rig.dir.path() + "/rec/mic.wav";
        const QString moved = t.rig.dir.path() + "/elsewhere/mic.wav";
        // Only the round that locates a file needs it missing. The other needs it in place, since
        // its channels are to be measured.
        if (!balance) {
            QDir().mkpath(QFileInfo(moved).path());
            ASSERT_TRUE(QFile::rename(kept, moved));
        }
        t.controller = std::make_unique<SessionAudioController>(t.rig.runtime, t.rig.session, SessionAudioController::ClipChapters {});
        runTask(t.controller->load());

        testing::AnswerGate panel;
        panel.hold();
        auto pick = [&panel, moved](QWidget *, QString) -> QCoro::Task<std::optional<QString>> {
            co_await panel.pass();
            co_return moved;
        };
        QPointer<SessionAudioTrackSettingsDialog> dialog = t.open(track.id(), pick);
        ASSERT_TRUE(dialog);
        // Held only now, because open() waits for a waveform that is read through this same
        // decoder and would not finish behind a closed gate.
        decoder->gate.hold();
        t.in<QPushButton>(dialog, balance ? "session-audio-track-auto-balance" : "session-audio-track-locate")->click();
        ASSERT_TRUE(waitUntil([&] { return (balance ? decoder->gate.waiting : panel.waiting) == 1; }, 5'000));

        // The page and its controller go while the panel is open or the file is read.
        delete dialog.data();
        // The dialog was opened on this controller, so it goes first and the controller after it.
        t.controller.reset();
        // Both gates are opened whatever the round; the one that nothing waits at makes no
        // difference.
        panel.release();
        decoder->gate.release();
        if (balance) {
            // The measuring holds no part of the page: the levels it found are stored.
            EXPECT_TRUE(waitUntil([&] { return t.rig.repo().tracks().front().channelLevelsAuto(); }, 5'000));
        }
        drainPostedEvents();
        // Same expectation, two reasons: balancing does not touch the path, and a file chosen
        // after the controller is gone is not linked. With the controller still alive, as in the
        // test before, it would have been.
        EXPECT_EQ(t.rig.repo().pathFor(track.id()), std::optional<QString>(kept));
    }
}

TEST(SessionAudioTrackSettings, SaysWhenTracksCannotPlayInThePreview)
{
    for (const bool limited : {false, true}) {
        TrackSettingsRig t(std::make_shared<ProbeOnly>());
        const auto track = t.rig.recording("mic.wav", 0);
        t.controller = std::make_unique<SessionAudioController>(t.rig.runtime, t.rig.session, SessionAudioController::ClipChapters {});
        runTask(t.controller->load());
        // The status is set by hand before the dialog opens, as no binding runs here to set it.
        if (limited)
            t.rig.runtime.playbackStatus(t.rig.session).setValue(SessionAudioPlaybackStatus::limited);
        auto *dialog = t.open(track.id());
        ASSERT_TRUE(dialog);
        auto *notice = t.in<QLabel>(dialog, "session-audio-track-preview-limited");
        EXPECT_EQ(notice != nullptr, limited);
        if (notice) {
            EXPECT_EQ(notice->text(), t.localization.l10n().sessionAudioPreviewLimited());
        }
    }
}

// A recording known from one session is offered to others that it overlaps in time. Taking it or
// dismissing it is a matter of the session that does so, and the file stays where it is.
TEST(SessionAudioController, OffersLibraryRecordingsOfTheSessionAndAddsOrDismissesThem)
{
    AudioRig rig;
    rig.session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    rig.session.stoppedAt = rig.session.startedAt.addSecs(40);
    // The same recorder ran through an earlier session of the day and this one.
    SessionRecordingSummary earlier = rig.session;
    earlier.id = "s0";
    earlier.localKey = "k0";
    const QString path = rig.file("day.wav");
    SessionAudioRepository &before = rig.runtime.repository(earlier);
    SessionAudioTrack track = runTask(before.importFile(path, false, {}, "Day recorder")).front();
    SessionAudioTrackChanges started;
    // The recorder starts 10 s before the session, and its file lasts a minute, so it reaches 50 s
    // into a session of 40 s and covers all of it.
    started.recordingStartedAtMs = 1'700'000'000'000 - 10'000;
    track = track.copyWith(started);
    runTask(before.update(track));
    // The library is told directly, since this track was stored through the repository and not
    // through a controller.
    runTask(rig.runtime.library().noteTrack(false, path, earlier, track));

    SessionAudioController controller(rig.runtime, rig.session, {});
    runTask(controller.load());
    ASSERT_EQ(controller.suggestions().size(), 1);
    const QString id = controller.suggestions().front().entry.key();
    EXPECT_EQ(sessionVideoManageAudio(controller, {}, {}).suggestions.front().label, "Day recorder");

    runTask(controller.addSuggestedRecording(id));
    ASSERT_EQ(controller.recordings().size(), 1);
    const SessionAudioTrack added = controller.recordings().front();
    EXPECT_TRUE(added.enabled());
    // The place follows from the two start times: the file is 10 s in when the session begins,
    // which is 10'000'000 µs.
    EXPECT_EQ(added.mapping().offsetUs, 10'000'000);
    EXPECT_EQ(added.syncSource(), QStringLiteral("captureWindow"));
    EXPECT_TRUE(controller.suggestions().isEmpty()); // it is the session's own now

    // Dismissed in a second session, it is not offered there again.
    SessionRecordingSummary later = rig.session;
    later.id = "s2";
    later.localKey = "k2";
    SessionAudioController other(rig.runtime, later, {});
    runTask(other.load());
    // Adding the recording to the first session did not use it up: a session with the same times
    // but another key is offered it too.
    ASSERT_EQ(other.suggestions().size(), 1);
    runTask(other.dismissSuggestion(other.suggestions().front().entry.key()));
    EXPECT_TRUE(other.suggestions().isEmpty());
    EXPECT_TRUE(other.recordings().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(path));
}

// Follows the copied file from the first session's own folder into the shared store and on to its
// deletion. The file the member picked is separate from the copy the whole time.
TEST(SessionAudioController, ACopiedRecordingIsSharedThroughTheStoreAndReclaimedWithItsLastSession)
{
    AudioRig rig;
    rig.session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    rig.session.stoppedAt = rig.session.startedAt.addSecs(40);
    SessionRecordingSummary later = rig.session;
    later.id = "s2";
    later.localKey = "k2";
    const QString picked = rig.file("pocket.wav");

    // Copied into the first session, where its start is known from an alignment.
    SessionAudioController first(rig.runtime, rig.session, {});
    runTask(first.load());
    ASSERT_TRUE(runTask(first.importRecording(picked, true)));
    ASSERT_EQ(first.recordings().size(), 1);
    const SessionAudioTrack copied = first.recordings().front();
    EXPECT_FALSE(copied.enabled()); // nothing placed it: it is not heard until lined up
    EXPECT_TRUE(first.boundPathFor(copied.id())->startsWith(rig.repo().audioFolder()));
    SessionAudioTrackChanges aligned;
    // Lining the recording up by hand fixes when its file began, 5 s before the session. The
    // library can then compare it with other sessions, which it is offered to below.
    aligned.mapping = AudioTimeMapping{5'000'000};
    aligned.syncSource = QStringLiteral("manual");
    runTask(first.update(copied.copyWith(aligned)));
    ASSERT_EQ(rig.runtime.library().entries().size(), 1);
    EXPECT_EQ(rig.runtime.library().entries().front().startSource, QStringLiteral("aligned"));

    // The second session takes it: the copy moves into the library's store and both link it.
    SessionAudioController second(rig.runtime, later, {});
    runTask(second.load());
    ASSERT_EQ(second.suggestions().size(), 1);
    runTask(second.addSuggestedRecording(second.suggestions().front().entry.key()));
    ASSERT_EQ(second.recordings().size(), 1);
    const RecordingLibraryEntry stored = rig.runtime.library().entries().front();
    EXPECT_TRUE(stored.inStore);
    EXPECT_TRUE(QFileInfo::exists(stored.path));
    EXPECT_EQ(stored.sessions.size(), 2);
    EXPECT_EQ(second.boundPathFor(second.recordings().front().id()), stored.path);
    // The first controller was loaded before the copy moved, so it is loaded again and has to find
    // the new path.
    runTask(first.load());
    EXPECT_EQ(first.boundPathFor(copied.id()), stored.path);

    // Removed from one session it stays; removed from the last, the stored copy goes.
    runTask(first.remove(copied.id()));
    EXPECT_TRUE(QFileInfo::exists(stored.path));
    ASSERT_EQ(rig.runtime.library().entries().size(), 1);
    // The second session was the last one using the file, so the stored copy and its entry in the
    // library go together.
    runTask(second.remove(second.recordings().front().id()));
    EXPECT_FALSE(QFileInfo::exists(stored.path));
    EXPECT_TRUE(rig.runtime.library().entries().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(picked)); // the member's own file is never touched
}

// The sound track was linked to the clip's first file. When the controller loads and is told of
// another path for the same group and chapter, the track is bound to that one without any further
// call.
TEST(SessionAudioController, AClipsSoundFollowsItsClipToTheFileItWasRelinkedTo)
{
    AudioRig rig;
    const QString before = rig.file("GX010001.MP4");
    SessionAudioImportOptions options;
    options.kind = SessionAudioKind::video;
    options.videoGroupId = "g1";
    options.videoChapterIndex = 1;
    const SessionAudioTrack sound = runTask(rig.repo().importFile(before, false, {}, "clip", options)).front();
    SessionVideoClip moved;
    // The filler is the first letter of the name given, here "m" and not "G", so the two files
    // differ in content. The track therefore has to follow the clip and not matching bytes.
    moved.path = rig.file("moved/GX010001.MP4");
    moved.groupId = "g1";
    moved.chapterIndex = 1;
    SessionAudioController controller(rig.runtime, rig.session, [&](const QString &group) {
        return group == "g1" ? QList<SessionVideoClip>{moved} : QList<SessionVideoClip>{};
    });
    runTask(controller.load());
    EXPECT_EQ(controller.boundPathFor(sound.id()), moved.path);
    EXPECT_FALSE(controller.missing().contains(sound.id()));
}

// In each of three rounds the track itself has to go. What varies is its copy: deleted, kept
// because an unfinished export needs it, or left over because the delete failed.
TEST(SessionAudioController, RemovingACopiedRecordingDeletesTheCopyUnlessAnExportHoldsIt)
{
    enum class Copy { free, held, undeletable };
    for (const Copy state : {Copy::free, Copy::held, Copy::undeletable}) {
        // True for the last two states, since in both something still stands at the copy's path
        // after the removal.
        const bool held = state != Copy::free;
        // A new scope each round, so the messages looked at below come from this round alone.
        testing::LoggingTestScope logs;
        AudioRig rig;
        SessionAudioController controller(rig.runtime, rig.session, {});
        runTask(controller.load());
        ASSERT_TRUE(runTask(controller.importRecording(rig.file("helmet.wav"), true)));
        const SessionAudioTrack track = controller.recordings().front();
        const QString copy = *controller.boundPathFor(track.id());
        ASSERT_TRUE(copy.startsWith(rig.repo().audioFolder()));
        auto queue = std::make_shared<HeldExports>();
        if (state == Copy::held)
            queue->held = copy;
        if (state == Copy::undeletable) {
            // Something the delete cannot take away stands where the copy was.
            ASSERT_TRUE(QFile::remove(copy));
            // A folder with something in it takes the copy's place and path, so deleting it as a
            // file fails.
            ASSERT_TRUE(QDir().mkpath(copy + "/inside"));
        }
        rig.runtime.protectExports(queue);

        runTask(controller.remove(track.id()));
        // The track goes even when its copy could not be deleted; that failure is reported.
        EXPECT_TRUE(controller.recordings().isEmpty()) << int(state);
        // Keeping a copy for an export is an intended outcome and not a failure; a delete that was
        // tried and did not work is one.
        EXPECT_EQ(controller.failure().has_value(), state == Copy::undeletable) << int(state);
        EXPECT_EQ(QFileInfo::exists(copy), held) << int(state);
        const std::vector<DiagnosticLogEntry> entries = logs.entries();
        const bool saidRetained = std::any_of(entries.begin(), entries.end(), [](const DiagnosticLogEntry &e) {
            return e.message == QStringLiteral("Audio attachment removed; local bytes retained");
        });
        EXPECT_EQ(saidRetained, held) << int(state); // never after the copy was deleted
        // Loading again reads what was stored, which shows that the track is gone for good and not
        // just from the controller's list.
        runTask(controller.load());
        EXPECT_TRUE(controller.recordings().isEmpty()) << int(state);
    }
}

} // namespace
} // namespace quintrel
