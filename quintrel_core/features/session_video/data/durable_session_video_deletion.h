#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

namespace quintrel {

// Durable operations that delete one session's video storage; the deduplication key is the
// session's storage key.
inline constexpr QStringView kSessionVideoDeleteOperationKind = u"session.video.delete";

// The storage key of a "session.video.delete" operation, unchanged when it can name a session
// folder: not empty, ".", "..", no separator and no control character. Otherwise throws
// DurableOperationPermanentFailure "session_video_delete_identity_invalid" (no resolution
// needed: retrying cannot make the key valid).
QString decodeSessionVideoStorageKey(const QString &storageKey);

} // namespace quintrel
