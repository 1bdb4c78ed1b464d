#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// "v2:<source>:<seconds>:<fixes>:<sha256 of up to 64 positions>".
QString importFingerprintFor(const ParsedImportSession &session);
// What two fingerprints must share to name the same log; v1 and v2 texts of one log agree.
QString importFingerprintIdentity(const QString &fingerprint);
bool importFingerprintsMatch(const QString &a, const QString &b);

enum class ImportDuplicateMatch { fingerprint, legacy, batch };

struct ImportDuplicate {
    ImportDuplicateMatch match = ImportDuplicateMatch::fingerprint;
    SessionRecordingSummary session;
    bool operator==(const ImportDuplicate &) const = default;
};

// A fingerprint match anywhere wins over an earlier legacy one (same source, start and end).
std::optional<ImportDuplicate> findImportDuplicate(const QList<SessionRecordingSummary> &sessions,
                                                   const QString &fingerprint, const ParsedImportSession &session);
// Ids of visible sessions whose fingerprint identity is shared with another, in order of first appearance.
QStringList possibleDuplicateImportIds(const QList<SessionRecordingSummary> &sessions);

} // namespace quintrel
