#pragma once

#include "apps/desktop/features/sessions/session_library_engine.h"
#include "quintrel_core/platform/cloud/cloud_attestation_wait.h"

namespace quintrel {

class AuthRepository;
class Clock;
class SessionCloudSyncStore;
class SessionRecordingCloudStore;
class SessionVideoCleanupExportGuard;
class SessionVideoOperationGate;
class TimerService;

// Builds the per-user sync engine (SyncingSessionRecordingRepository) over the library's
// stores. cloudStore may be null (no cloud on this install); attestation may be empty.
// syncStore, when given, runs the cloud half of every pass; without one an account-backed
// cloudStore does. Everything given here outlives
// the library.
SessionLibraryEngineFactory syncingSessionLibraryEngineFactory(AuthRepository &auth, SessionRecordingCloudStore *cloudStore,
                                                               CloudAttestationWait attestation,
                                                               SessionVideoCleanupExportGuard &cleanupGuard,
                                                               SessionVideoOperationGate &videoGate, const Clock &clock,
                                                               TimerService &timers,
                                                               SessionCloudSyncStore *syncStore = nullptr);

} // namespace quintrel
