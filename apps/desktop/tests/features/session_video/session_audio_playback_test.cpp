#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/features/session_video/session_audio_playback_binding.h"

#include "quintrel_core/tests/features/video_playback/scripted_video_player.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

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
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

class ProbeOnly : public SessionAudioDecoder {
public:
    QCoro::Task<QList<AudioStreamInfo>> probe(QString) override { co_return QList<AudioStreamInfo>{{0, 60'000'000, 2}}; }
    QCoro::Task<AudioPcmWindow> decode(QString, int, qint64, qint64, int) override { co_return AudioPcmWindow{}; }
};

// A stage the test moves by hand; it records what the binding asks of its sound.
class HandStage final : public SessionAudioPlaybackHost {
public:
    ValueNotifier<SessionVideoStageSnapshot> life;
    ValueNotifier<SessionVideoPlayheadSnapshot> head;
    std::unique_ptr<RecordingCompanions> companionsOwned = std::make_unique<RecordingCompanions>();
    bool muted = false;
    double rate = 1.0;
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

    void play(bool playing)
    {
        SessionVideoStageSnapshot next;
        next.phase = SessionVideoStagePhase::ready;
        next.playing = playing;
        life.set(next);
    }
    void at(qint64 telemetryMs, QString group = QStringLiteral("g1"), qint64 chapter = 1)
    {
        head.set({telemetryMs, telemetryMs, 600'000, SessionVideoMappingEntryKey{std::move(group), chapter}});
    }
};

struct AudioRig {
    QTemporaryDir dir;
    SessionAudioRuntime runtime{[] { return std::optional<QString>(); }, std::make_shared<ProbeOnly>(), dir.path()};
    SessionRecordingSummary session;
    HandStage stage;
    std::vector<std::shared_ptr<RateScriptedVideoPlayer>> voices;

    AudioRig()
    {
        session.id = QStringLiteral("s1");
        session.localKey = QStringLiteral("k1");
        runtime.setClipSoundPlayerFactory([this](const SessionVideoFileIdentity &file) {
            auto player = std::make_shared<RateScriptedVideoPlayer>(file, 60'000);
            voices.push_back(player);
            return player;
        });
    }
    SessionAudioRepository &repo() { return runtime.repository(session); }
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
        SessionAudioTrack track = runTask(repo().importFile(path, false, {}, name)).front();
        SessionAudioTrackChanges changes;
        changes.enabled = enabled;
        changes.mapping = AudioTimeMapping{offsetMs * 1000};
        track = track.copyWith(changes);
        runTask(repo().update(track));
        return track;
    }
    bool settle(const std::function<bool()> &done) { return waitUntil(done, 5'000); }
};

TEST(SessionAudioPlaybackBinding, VoicesFollowTheStageAndGoOnClose)
{
    AudioRig rig;
    rig.recording("a.wav", 2'000);
    rig.stage.at(10'000);
    SessionAudioPlaybackBinding binding(rig.stage, rig.runtime, rig.session, std::nullopt,
                                        [](const QString &) { return qint64(500); });
    ASSERT_TRUE(rig.settle([&] { return binding.voiceTrackIds().size() == 1; }));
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
    voice->position = 11'580;
    rig.stage.at(10'000);
    drainAudioEvents();
    EXPECT_EQ(voice->calls.filter("seek").size(), seeks);
    voice->position = 11'700;
    rig.stage.at(10'000);
    EXPECT_TRUE(rig.settle([&] { return voice->position == 11'500; }));
    rig.stage.rate = 2.0;
    rig.stage.at(10'100);
    EXPECT_TRUE(rig.settle([&] { return voice->speed == 2.0; }));
    rig.stage.muted = true;
    rig.stage.at(10'200);
    EXPECT_TRUE(rig.settle([&] { return !voice->playing && voice->volume == 0.0; }));
    rig.stage.muted = false;
    rig.stage.play(false);
    EXPECT_TRUE(rig.settle([&] { return !voice->playing && voice->volume == 1.0; }));

    runTask(binding.close());
    runTask(binding.close()); // once
    EXPECT_TRUE(voice->disposed);
    EXPECT_EQ(rig.stage.companionsOwned->ledger().heldBy(SessionVideoDecoderOwner::voices), 0);
    EXPECT_EQ(rig.runtime.playbackStatus(rig.session).value(), SessionAudioPlaybackStatus::legacy);
    EXPECT_EQ(rig.stage.sound.back(), "external:0");
    rig.stage.at(20'000);
    EXPECT_EQ(rig.voices.size(), 1u);
}

TEST(SessionAudioPlaybackBinding, AMissingFileOrAnOffRecordingStaysSilentAndTheRestPlays)
{
    AudioRig rig;
    rig.recording("a.wav", 0);
    const auto gone = rig.recording("b.wav", 0);
    rig.recording("c.wav", 0, false);
    ASSERT_TRUE(QFile::remove(rig.dir.path() + "/rec/b.wav"));
    rig.stage.at(1'000);
    SessionAudioPlaybackBinding binding(rig.stage, rig.runtime, rig.session,
                                        SessionAudioPhoneClockLag{QStringLiteral("stage"), [] { return qint64(0); }});
    ASSERT_TRUE(rig.settle([&] { return binding.voiceTrackIds().size() == 1 && !binding.missingTracks().isEmpty(); }));
    EXPECT_EQ(binding.missingTracks(), QSet<QString>{gone.id()});
    EXPECT_EQ(rig.voices.size(), 1u);
    EXPECT_EQ(rig.runtime.playbackStatus(rig.session).value(), SessionAudioPlaybackStatus::incomplete);
    runTask(binding.close());
}

TEST(SessionAudioPlaybackBinding, FollowsTheSessionAudioDocument)
{
    AudioRig rig;
    const auto first = rig.recording("a.wav", 0);
    rig.stage.at(1'000);
    SessionAudioPlaybackBinding binding(rig.stage, rig.runtime, rig.session);
    ASSERT_TRUE(rig.settle([&] { return binding.voiceTrackIds().size() == 1; }));
    // Turning the recording off in the document takes its voice away.
    SessionAudioTrackChanges off;
    off.enabled = false;
    runTask(rig.repo().update(first.copyWith(off)));
    EXPECT_TRUE(rig.settle([&] { return binding.voiceTrackIds().isEmpty() && rig.voices.front()->disposed; }));
    runTask(binding.close());
}

TEST(SessionAudioPlaybackBinding, TheClipSoundFollowsTheClipOnTheStage)
{
    AudioRig rig;
    // Without an explicit mix every clip plays as recorded.
    EXPECT_EQ(runTask(resolveSessionClipSound(&rig.runtime, rig.session, 1, "g1")), SessionClipSound::asRecorded());
    EXPECT_EQ(runTask(resolveSessionClipSound(nullptr, rig.session, 1, "g1")), SessionClipSound::asRecorded());
    const QString clip = rig.file("clip.mp4");
    SessionAudioImportOptions options;
    options.kind = SessionAudioKind::video;
    options.videoGroupId = "g2";
    options.videoChapterIndex = 1;
    SessionAudioTrack sound = runTask(rig.repo().importFile(clip, false, {}, "clip", options)).front();
    SessionAudioTrackChanges quieter;
    quieter.enabled = true;
    quieter.gainDb = -6.0;
    quieter.blendChannels = true;
    runTask(rig.repo().update(sound.copyWith(quieter)));
    const SessionClipSound heard = runTask(resolveSessionClipSound(&rig.runtime, rig.session, 1, "g2"));
    EXPECT_NEAR(heard.volume, 0.501, 0.001);
    EXPECT_NE(heard.mix, SessionAudioChannelMix::identity());
    EXPECT_EQ(runTask(resolveSessionClipSound(&rig.runtime, rig.session, 1, "g1")), SessionClipSound::asRecorded());

    rig.stage.at(1'000, "g1");
    SessionAudioPlaybackBinding binding(rig.stage, rig.runtime, rig.session);
    ASSERT_TRUE(rig.settle([&] { return rig.stage.sound.contains("mix:identity"); }));
    rig.stage.sound.clear();
    rig.stage.at(2'000, "g2");
    EXPECT_TRUE(rig.settle([&] { return rig.stage.sound.contains("mix:custom"); }));
    runTask(binding.close());
}

TEST(SessionAudioController, EnablesRemovesAndMutesAClipThroughItsOwnTrack)
{
    AudioRig rig;
    const auto first = rig.recording("a.wav", 0, false);
    const QString clip = rig.file("clip.mp4");
    SessionVideoClip chapter;
    chapter.path = clip;
    chapter.groupId = "g1";
    SessionAudioController controller(rig.runtime, rig.session, [&](const QString &group) {
        return group == "g1" ? QList<SessionVideoClip>{chapter} : QList<SessionVideoClip>{};
    });
    runTask(controller.load());
    ASSERT_EQ(controller.recordings().size(), 1);
    EXPECT_TRUE(controller.missing().isEmpty());
    EXPECT_TRUE(controller.isClipAudible("g1"));

    runTask(controller.setEnabled(first, true));
    EXPECT_TRUE(controller.recordings().front().enabled());
    // Muting a clip makes its clip-sound track, linked in place, and turns it off.
    runTask(controller.setClipEnabled("g1", false));
    EXPECT_FALSE(controller.isClipAudible("g1"));
    EXPECT_EQ(controller.tracks().size(), 2);
    EXPECT_TRUE(QFileInfo::exists(clip));
    EXPECT_EQ(runTask(resolveSessionClipSound(&rig.runtime, rig.session, 1, "g1")).volume, 0.0);
    runTask(controller.setClipEnabled("g1", true));
    EXPECT_TRUE(controller.isClipAudible("g1"));
    EXPECT_EQ(controller.tracks().size(), 2);

    QFile::remove(rig.dir.path() + "/rec/a.wav");
    runTask(controller.load());
    EXPECT_EQ(controller.missing(), QSet<QString>{first.id()});
    runTask(controller.remove(first.id()));
    EXPECT_TRUE(controller.recordings().isEmpty());
    EXPECT_FALSE(controller.failure());

    const SessionVideoManageAudio audio = sessionVideoManageAudio(controller, {"g1", "g2"}, {});
    EXPECT_EQ(audio.audibleGroups, (QSet<QString>{"g1", "g2"}));
    EXPECT_FALSE(audio.busy);
}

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

} // namespace
} // namespace quintrel
