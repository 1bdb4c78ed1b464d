#pragma once

#include "quintrel_core/features/media_import/domain/media_import_defaults.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_audio/data/recording_loudness_envelope.h"
#include "quintrel_core/features/session_audio/data/session_audio_repository.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_queue.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_recording_library.h"
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quintrel {

class SessionVideoPlayerAdapter;
class VideoAutoSyncResolver;
struct SessionVideoFileIdentity;

enum class SessionAudioPlaybackStatus { failed, incomplete, legacy, limited, preparing, ready };

// The playback status of one session for one owner; publishers are compared by identity.
class SessionAudioPlaybackStatusNotifier : public ChangeNotifier {
public:
    SessionAudioPlaybackStatus value() const { return m_value; }
    void setValue(SessionAudioPlaybackStatus value);

private:
    friend class SessionAudioRuntime;
    SessionAudioPlaybackStatus m_value = SessionAudioPlaybackStatus::legacy;
    const void *m_publisher = nullptr;
};

// The one process-wide home of session audio: folders, the repositories and libraries it
// keeps for the run, clip-sound re-mapping, export snapshots and holds, and the envelope store.
// Created at start-up only when ffmpeg is found. Runs on the UI loop.
class SessionAudioRuntime {
public:
    using OwnerKeySource = std::function<std::optional<QString>()>;
    using LinkedFileResolver = std::function<QCoro::Task<std::optional<QString>>(QString)>;
    using ExportHoldTest = std::function<QCoro::Task<bool>(QString)>;
    using ImportDefaultsSource = std::function<MediaImportDefaults()>;
    using ClipSoundPlayerFactory =
        std::function<std::shared_ptr<SessionVideoPlayerAdapter>(const SessionVideoFileIdentity &)>;
    using SyncResolverFactory = std::function<std::unique_ptr<VideoAutoSyncResolver>()>;

    SessionAudioRuntime(OwnerKeySource ownerKeySource, std::shared_ptr<SessionAudioDecoder> decoder, QString storageRoot);
    SessionAudioRuntime(const SessionAudioRuntime &) = delete;
    SessionAudioRuntime &operator=(const SessionAudioRuntime &) = delete;

    // The process's single runtime, set once by start-up; null without ffmpeg.
    static SessionAudioRuntime *instance();
    static void setInstance(SessionAudioRuntime *runtime);

    QString ownerKey() const; // the signed-in user's id, or "local"
    static QString ownerHash(const QString &ownerKey);
    const std::shared_ptr<SessionAudioDecoder> &decoder() const { return m_decoder; }
    QString storageRoot() const { return m_root; }

    // Throws SessionPathError for a storage key that cannot name a session folder.
    QString directoryFor(const SessionRecordingSummary &session, const QString &ownerKey) const;
    QString mixDirectoryFor(const SessionRecordingSummary &session, const QString &ownerKey) const;
    QString audioDirectoryForKey(const QString &storageKey, const QString &ownerKey) const;
    QString libraryDirectory(const QString &ownerKey) const;
    QString envelopeDirectory() const;

    SessionAudioRepository &repository(const SessionRecordingSummary &session);
    SessionAudioRepository &repositoryAt(const QString &folder, const QString &ownerKey, const QString &sessionId);
    SessionAudioRecordingLibrary &library();
    SessionAudioRecordingLibrary &libraryFor(const QString &ownerKey);

    // The audio document as an export carries it; none unless the user set the audio up.
    // Throws SessionAudioException version for another version or owner.
    std::optional<Json> capture(const SessionRecordingSummary &session, const SessionVideoAlignment &alignment,
                                const QList<SessionVideoSegment> &clips);

    SessionAudioPlaybackStatusNotifier &playbackStatus(const SessionRecordingSummary &session);
    void publishPlaybackStatus(SessionAudioPlaybackStatusNotifier &notifier, const void *binding,
                               SessionAudioPlaybackStatus status);
    void retirePlaybackStatus(SessionAudioPlaybackStatusNotifier &notifier, const void *binding);

    QCoro::Task<> refreshVideoMappings(SessionRecordingSummary session, QList<SessionVideoSegment> clips,
                                       std::shared_ptr<const SessionVideoAlignment> alignment);

    RecordingEnvelopeStore &envelopes();

    void setLinkedFileResolver(LinkedFileResolver resolver) { m_linkedFileResolver = std::move(resolver); }
    const LinkedFileResolver &linkedFileResolver() const { return m_linkedFileResolver; }
    // The current media-import defaults, for the audio controls of the session video page.
    void setImportDefaultsSource(ImportDefaultsSource source) { m_importDefaults = std::move(source); }
    const ImportDefaultsSource &importDefaultsSource() const { return m_importDefaults; }
    // Players of clip sounds, in the audio role; none until start-up sets it, and clip sounds then stay silent.
    void setClipSoundPlayerFactory(ClipSoundPlayerFactory factory) { m_clipSoundPlayers = std::move(factory); }
    const ClipSoundPlayerFactory &clipSoundPlayerFactory() const { return m_clipSoundPlayers; }
    // Listens to recordings for the session's sync tones and engine revs: each session's audio
    // controller makes a resolver of its own. None until start-up sets it; recordings are then
    // lined up without them.
    void setSyncResolverFactory(SyncResolverFactory factory) { m_syncResolvers = std::move(factory); }
    std::unique_ptr<VideoAutoSyncResolver> makeSyncResolver() const;
    // Files that an unfinished export of the queue names are neither deleted nor moved.
    void protectExports(std::shared_ptr<SessionAudioExportQueue> queue);
    const ExportHoldTest &exportHoldTest() const { return m_exportHold; }
    // Whether an unfinished export names that frozen mix.
    const ExportHoldTest &exportMixHoldTest() const { return m_exportMixHold; }

    // A path of another installation mapped into this storage root; existence is not checked.
    std::optional<QString> currentRecordingPath(const QString &path) const;
    // Below sessions/ or audio_library/ of this install, links of folders resolved.
    bool isManagedRecordingPath(const QString &path) const;
    QCoro::Task<std::optional<QString>> moveIntoLibraryStore(QString ownerKey, RecordingLibraryEntry entry);
    QCoro::Task<bool> bindsRecording(QString storageKey, QString ownerKey, QString path);

    static QString canonicalPath(const QString &path);

private:
    OwnerKeySource m_ownerKeySource;
    std::shared_ptr<SessionAudioDecoder> m_decoder;
    QString m_root;
    LinkedFileResolver m_linkedFileResolver;
    ImportDefaultsSource m_importDefaults;
    ClipSoundPlayerFactory m_clipSoundPlayers;
    SyncResolverFactory m_syncResolvers;
    ExportHoldTest m_exportHold;
    ExportHoldTest m_exportMixHold;
    std::map<QString, std::unique_ptr<SessionAudioRepository>> m_repositories;
    std::map<QString, std::unique_ptr<SessionAudioRecordingLibrary>> m_libraries;
    std::map<QString, std::unique_ptr<SessionAudioPlaybackStatusNotifier>> m_statuses;
    std::unique_ptr<RecordingEnvelopeStore> m_envelopes;
};

} // namespace quintrel
