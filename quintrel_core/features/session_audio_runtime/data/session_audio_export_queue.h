#pragma once

#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QStringList>

namespace quintrel {

// One export queue entry as the audio holds see it.
struct SessionAudioExportQueueEntry {
    bool finished = false; // completed, failed or cancelled
    Json audioSnapshots = Json::object(); // the descriptor's storage key -> audio snapshot
    QStringList audioMixPaths; // frozen mixes the entry's prepared export names
};

// What the export holds read of the export queue coordinator: its restore and its entries
// in queue order. The coordinator's adapter implements it.
class SessionAudioExportQueue {
public:
    virtual ~SessionAudioExportQueue() = default;
    // Resolves once the persisted queue has been restored.
    virtual QCoro::Task<> restored() = 0;
    virtual QList<SessionAudioExportQueueEntry> audioEntries() const = 0;
};

// Whether a snapshot binding names the path: the same path, or for a session's own copy the
// same last four segments (storage key, "audio", owner hash, file) under another root.
bool sessionAudioBindingHolds(const Json &binding, const QString &path);

} // namespace quintrel
