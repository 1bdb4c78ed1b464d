#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_composition.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace quintrel {

// video_composition.json, schema 3. Keys in written order: schemaVersion, layoutId,
// layoutOverride, backgroundClipGroupId, slots (always), offClips, clipOrder, slotBoxes.
inline constexpr int kSessionVideoCompositionSchemaVersion = 3;

Json sessionVideoCompositionToJson(const SessionVideoComposition &composition);
// Tolerant: a missing key or one of another type counts as absent, unusable rows are skipped,
// and the legacy `backgroundPinIsAutomatic` is honoured. Anything that is not an object gives
// the empty composition.
SessionVideoComposition sessionVideoCompositionFromJson(const Json &value);
// The file text (two-space indentation), and its reading: text that is not JSON gives the
// empty composition.
QByteArray encodeSessionVideoCompositionFile(const SessionVideoComposition &composition);
SessionVideoComposition decodeSessionVideoCompositionFile(const QByteArray &utf8);

// Keeps one composition per session in sessions/<key>/video_composition.json below the support
// directory. Loads and saves of one store run one at a time, in call order, through a gate of
// its own; every load reads the file. The session key must name a session folder
// (SessionPathError otherwise), so a hostile key never reaches outside sessions/.
class FileSessionVideoCompositionStore {
public:
    explicit FileSessionVideoCompositionStore(QString supportDirectory);
    FileSessionVideoCompositionStore(const FileSessionVideoCompositionStore &) = delete;
    FileSessionVideoCompositionStore &operator=(const FileSessionVideoCompositionStore &) = delete;

    // The empty composition for a missing, unreadable or malformed file.
    QCoro::Task<SessionVideoComposition> load(SessionRecordingSummary session);
    // Replaces the file through a sibling and a rename; the empty composition removes it.
    // Throws SessionVideoDeletionPendingError when the session's video is being or was deleted
    // (nothing written), FileWriteError when the write fails (the previous file stays).
    QCoro::Task<> save(SessionRecordingSummary session, SessionVideoComposition composition);

    QString compositionPath(const QString &storageKey) const;
    // The gate this store's loads and saves go through; its owner records deletions on it.
    SessionVideoOperationGate &gate() { return m_gate; }

private:
    QCoro::Task<SessionVideoComposition> loadNow(QString path);
    QCoro::Task<> saveNow(QString storageKey, QString path, SessionVideoComposition composition);

    QString m_supportDirectory;
    SessionVideoOperationGate m_gate;
};

} // namespace quintrel
