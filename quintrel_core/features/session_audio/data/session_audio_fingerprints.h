#pragma once

#include "quintrel_core/features/session_audio/domain/session_audio_track.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

using SessionAudioCancelCheck = std::function<bool()>;
using SessionAudioProgress = std::function<void(double)>;

// What identifies a file being imported; empty when the import hashes while copying.
struct SessionAudioFileIdentity {
    QString fingerprint;
    QString id;
    bool operator==(const SessionAudioFileIdentity &) const = default;
};

// Content fingerprints of audio files: the SHA-256 of all bytes in lowercase hex, hashed on
// a worker in blocks of 64 KiB, with a cache of the last 64 files by path, size and
// modification time. Callers run on the UI loop; the cache is touched only there.
class SessionAudioFingerprints {
public:
    // Throws SessionAudioException: missingFile, invalidFile or cancelled.
    static QCoro::Task<QString> fingerprint(QString path, SessionAudioCancelCheck isCancelled = {},
                                            SessionAudioProgress onProgress = {});
    // A "size:N" fingerprint is matched by length alone.
    static QCoro::Task<bool> matchesFingerprint(QString path, const SessionAudioTrack &track,
                                                SessionAudioCancelCheck isCancelled = {});
    static QString sizeFingerprint(qint64 bytes);
    static QCoro::Task<SessionAudioFileIdentity> identityFor(QString path, bool hashNow, SessionAudioCancelCheck isCancelled,
                                                             SessionAudioKind kind, SessionAudioProgress onProgress,
                                                             std::optional<int> chapterIndex = std::nullopt,
                                                             std::optional<QString> videoGroupId = std::nullopt);
    // Hashes on one worker; with copyTo, writes the copy from the same read. A copy left by a
    // failure is the caller's to delete.
    static QCoro::Task<QString> hashFile(QString path, SessionAudioCancelCheck isCancelled = {},
                                         SessionAudioProgress onProgress = {},
                                         std::optional<QString> copyTo = std::nullopt);
    static void rememberFingerprint(const QString &path, qint64 size, qint64 modifiedUs, const QString &digest);

    struct FileStatus {
        qint64 size = 0;
        qint64 modifiedUs = 0;
    };
    // Throws SessionAudioException missingFile or invalidFile.
    static FileStatus fileStatus(const QString &path);
};

} // namespace quintrel
