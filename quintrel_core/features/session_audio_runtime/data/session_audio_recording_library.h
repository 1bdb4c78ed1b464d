#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/serial_queue.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace quintrel {

// One recording shared between an owner's sessions.
struct RecordingLibraryEntry {
    QString fingerprint;
    int streamIndex = 0;
    QString label;
    QString path;
    QString ownerStorageKey;
    bool ownedCopy = false;
    qint64 durationUs = 0;
    qint64 sizeBytes = 0;
    QList<std::pair<QString, QString>> sessions; // storage key -> session id, in order
    std::optional<qint64> startedAtMs;
    std::optional<QString> startSource; // "timecode", "aligned" or "estimated"
    QStringList dismissed; // sorted
    bool inStore = false;

    bool operator==(const RecordingLibraryEntry &) const = default;

    QString key() const { return fingerprint + u'-' + QString::number(streamIndex); }
    bool hasSession(const QString &storageKey) const;
    Json toJson() const;
    // Nullopt for an item of another shape.
    static std::optional<RecordingLibraryEntry> fromJson(const Json &json);
};

// Where the session begins inside the recording (negative when the recording began later).
struct RecordingSuggestion {
    RecordingLibraryEntry entry;
    qint64 offsetMs = 0;
    bool operator==(const RecordingSuggestion &) const = default;
};

struct SessionAudioRecordingLibraryHooks {
    std::function<QCoro::Task<bool>(QString storageKey, QString path)> bindsRecording;
    std::function<bool()> ownerTest;
    std::function<QString(QString)> reRoot; // the path itself when nothing moved
    std::function<QCoro::Task<bool>(QString)> exportHold;
    std::function<QCoro::Task<std::optional<QString>>(RecordingLibraryEntry)> storeMove;
    // Whether a path lies in the folders this install keeps recordings in (the session folders
    // and the library store). library.json is a file on disk: no other path is ever deleted.
    std::function<bool(QString)> managedFile;
};

// The recordings of one owner in library.json. Operations run one after another on the
// library's queue; isSharedCopyInUse answers from memory without queueing, so a repository
// task that asks it never waits behind a library task that waits for that repository.
class SessionAudioRecordingLibrary {
public:
    SessionAudioRecordingLibrary(QString file, SessionAudioRecordingLibraryHooks hooks);
    SessionAudioRecordingLibrary(const SessionAudioRecordingLibrary &) = delete;
    SessionAudioRecordingLibrary &operator=(const SessionAudioRecordingLibrary &) = delete;

    QCoro::Task<> noteTrack(bool ownedCopy, QString path, SessionRecordingSummary session, SessionAudioTrack track);
    QCoro::Task<QList<RecordingSuggestion>> suggestionsFor(SessionRecordingSummary session,
                                                           std::function<bool(QString)> usedHere);
    QCoro::Task<> dismiss(RecordingLibraryEntry entry, SessionRecordingSummary session);
    QCoro::Task<RecordingLibraryEntry> share(RecordingLibraryEntry entry);
    QCoro::Task<> noteRemoved(QString entryKey);
    QCoro::Task<bool> isSharedCopyInUse(QString path);

    const QString &file() const { return m_file; }
    // The loaded entries in library order (loads on first use).
    const QList<RecordingLibraryEntry> &entries();

private:
    void load();
    void save();
    qsizetype indexOf(const QString &key) const;
    QCoro::Task<bool> reclaim(RecordingLibraryEntry entry);
    QCoro::Task<> noteNow(bool ownedCopy, QString path, SessionRecordingSummary session, SessionAudioTrack track);
    QCoro::Task<QList<RecordingSuggestion>> suggestNow(SessionRecordingSummary session,
                                                       std::function<bool(QString)> usedHere);
    QCoro::Task<RecordingLibraryEntry> shareNow(RecordingLibraryEntry entry);
    QCoro::Task<> removedNow(QString entryKey);

    QString m_file;
    SessionAudioRecordingLibraryHooks m_hooks;
    SerialQueue m_queue;
    std::optional<QList<RecordingLibraryEntry>> m_entries;
};

} // namespace quintrel
