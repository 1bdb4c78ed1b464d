#pragma once

// What the sync engine's tests and the two-install sync tests share: the account fake and
// the local stores of one install over its database and folder.

#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/reclaimable_session_media_store.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/test_auth_repository.h"

#include <memory>
#include <vector>

namespace quintrel::testing {

using SessionSyncTestAuth = TestAuthRepository;

// One install's stores below the sync engine, in the order they depend on each other.
struct SessionSyncLocalStores {
    SessionSyncLocalStores(SessionDatabase &db, const QString &folder, const Clock &clock)
        : folders(std::make_unique<FileSessionRecordingRepository>(folder))
        , sql(std::make_unique<SqliteSessionRecordingRepository>(db, *folders))
        , reclaimable(std::make_unique<ReclaimableSessionMediaStore>(db))
        , payloads(std::make_unique<FileSessionTelemetryPayloadStore>(folder))
        , syncState(runTask(SessionSyncStateStore::open(db)))
        , mirror(std::make_unique<DesktopSessionMirrorRepository>(*sql, *reclaimable, clock, *payloads, folder,
              [this](const QString &key) { return syncState->sessionOwnerUserId(key); }))
        , outbox(std::make_unique<SqlDurableOperationOutbox>(db))
    {
    }

    std::unique_ptr<FileSessionRecordingRepository> folders;
    std::unique_ptr<SqliteSessionRecordingRepository> sql;
    std::unique_ptr<ReclaimableSessionMediaStore> reclaimable;
    std::unique_ptr<FileSessionTelemetryPayloadStore> payloads;
    std::unique_ptr<SessionSyncStateStore> syncState;
    std::unique_ptr<DesktopSessionMirrorRepository> mirror;
    std::unique_ptr<SqlDurableOperationOutbox> outbox;
};

} // namespace quintrel::testing
