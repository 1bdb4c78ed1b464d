#include "quintrel_core/features/session_video/data/durable_session_video_deletion.h"

#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation.h"

namespace quintrel {

QString decodeSessionVideoStorageKey(const QString &storageKey)
{
    const auto refuse = [] {
        return DurableOperationPermanentFailure(QStringLiteral("session_video_delete_identity_invalid"), false);
    };
    for (const QChar c : storageKey) {
        if (c.unicode() < 32 || c.unicode() == 127)
            throw refuse();
    }
    // The one rule that turns keys into folders decides the rest (empty, dot names, separators).
    try {
        sessionFolderName(storageKey);
    } catch (const SessionPathError &) {
        throw refuse();
    }
    return storageKey;
}

} // namespace quintrel
