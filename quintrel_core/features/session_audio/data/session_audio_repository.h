#pragma once

#include "quintrel_core/features/session_audio/data/session_audio_fingerprints.h"
#include "quintrel_core/features/session_audio/domain/session_audio_decoder.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/serial_queue.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// An enabled track with the path of its present file.
struct ResolvedAudioSource {
    SessionAudioTrack track;
    QString path;
};

struct SessionAudioChanged {};

struct SessionAudioImportOptions {
    SessionAudioKind kind = SessionAudioKind::recording;
    std::optional<QString> knownFingerprint; // lets a linked recording skip hashing
    bool moveSource = false; // with a copy: move the file into the session instead
    qint64 offsetUs = 0;
    SessionAudioProgress onProgress;
    std::optional<int> videoChapterIndex;
    std::optional<QString> videoGroupId;
};

// Merges partial track objects (id -> keys to write) into a track document; removed ids
// join "deleted" for good and a change for a deleted id is dropped. Throws
// SessionAudioException version for a non-empty base of another version.
Json mergeSessionAudioDocument(const Json &base, const Json &changes, const QStringList &removedIds);

// One session's audio tracks for one owner, kept in audio.json with the bindings of track
// ids to files. Every change and load runs on the repository's queue; readers see the
// in-memory document at once. Created only by the audio runtime, one per audio folder.
class SessionAudioRepository {
public:
    using OwnerTest = std::function<bool()>;
    using InUseTest = std::function<QCoro::Task<std::optional<bool>>(QString)>;
    using PathReRooting = std::function<std::optional<QString>(QString)>;
    using LinkedPathResolver = std::function<QCoro::Task<std::optional<QString>>(QString)>;

    SessionAudioRepository(std::shared_ptr<SessionAudioDecoder> decoder, QString audioFolder, OwnerTest ownerTest,
                           InUseTest inUseTest, QString ownerKey, PathReRooting pathReRooting,
                           LinkedPathResolver linkedPathResolver, QString sessionId);
    SessionAudioRepository(const SessionAudioRepository &) = delete;
    SessionAudioRepository &operator=(const SessionAudioRepository &) = delete;

    QCoro::Task<> load();
    // Throws what SessionAudioTrack::fromJson throws for a track that does not read.
    QList<SessionAudioTrack> tracks();
    bool explicitMix() const;
    BroadcastStream<SessionAudioChanged> &changes() { return m_changes; }

    QCoro::Task<> update(SessionAudioTrack track);
    QCoro::Task<> rebindPath(QString oldPath, QString newPath);
    QCoro::Task<QList<ResolvedAudioSource>> resolve();

    // One track per audio stream; copy false links the file in place.
    QCoro::Task<QList<SessionAudioTrack>> importFile(QString file, bool copy, SessionAudioCancelCheck isCancelled,
                                                     QString label, SessionAudioImportOptions options = {});
    QCoro::Task<> bindEmbeddedTrack(QString trackId, QString path);
    // Throws SessionAudioException differentFile when the file holds other content.
    QCoro::Task<> relink(QString trackId, QString file);
    // Keeps the file and its binding; the id stays deleted for good.
    QCoro::Task<> remove(QString trackId);
    // Deletes the session's own copy when nothing else binds it; the track stays unbound.
    QCoro::Task<> removeLocalCopy(QString trackId);

    std::optional<QString> pathFor(const QString &trackId) const;
    QCoro::Task<std::optional<QString>> availablePathFor(QString trackId);
    bool owns(const QString &trackId) const;
    bool wasRemoved(const QString &trackId) const;

    const QString &audioFolder() const { return m_audioFolder; }
    QString sessionDirectory() const;

    // A path of another installation mapped below folder at the last (sessions root) or
    // first (session) place that names the folder between separators; either separator.
    static std::optional<QString> reRootedIntoSessionsRoot(const QString &path, const QString &folder);
    static std::optional<QString> reRootedIntoSession(const QString &path, const QString &folder);
    static QString repairedBindingPath(const QString &path, const QString &sessionFolder);

private:
    void checkAccount() const;
    QCoro::Task<> persist();
    void edit(const Json &partialTrack, const QString &trackId);
    Json document() const;
    Json bindings() const;
    void restoreLastWritten();
    QCoro::Task<std::optional<QString>> reRootedIfLost(QString path);
    QCoro::Task<> loadNow();
    QCoro::Task<> updateNow(SessionAudioTrack track);
    QCoro::Task<> rebindNow(QString oldPath, QString newPath);
    QCoro::Task<QList<SessionAudioTrack>> importNow(QString file, bool copy, SessionAudioCancelCheck isCancelled,
                                                    QString label, SessionAudioImportOptions options,
                                                    QList<AudioStreamInfo> streams, SessionAudioFileIdentity identity);
    QCoro::Task<QString> copyIntoFolder(QString file, QString extension, SessionAudioCancelCheck isCancelled,
                                        SessionAudioImportOptions options, SessionAudioFileIdentity &identity);
    QCoro::Task<> releaseLocalCopy(QString trackId);
    QCoro::Task<> reclaimSupersededCopy(QString trackId, QString newPath);
    void setBinding(const QString &trackId, const QString &path, bool owned);

    std::shared_ptr<SessionAudioDecoder> m_decoder;
    QString m_audioFolder;
    OwnerTest m_ownerTest;
    InUseTest m_inUseTest;
    QString m_ownerKey;
    PathReRooting m_pathReRooting;
    LinkedPathResolver m_linkedPathResolver;
    QString m_sessionId;
    SerialQueue m_queue;
    Json m_root = Json::object();
    QByteArray m_lastWritten = "{}";
    bool m_loaded = false;
    bool m_sessionFolderExisted = false;
    BroadcastStream<SessionAudioChanged> m_changes;
    std::optional<QList<SessionAudioTrack>> m_trackCache;
};

} // namespace quintrel
