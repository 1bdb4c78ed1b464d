#pragma once

#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/cloud/cloud_attestation_wait.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

class CloudCustomTrackStore;

// The signed-in account's custom tracks for matching imported sessions. Reads the library
// again on every call and drops tracks the library marks deleted; never fails.
class CloudCustomTracks {
public:
    using CurrentUserId = std::function<std::optional<QString>()>;

    // attestationWait may be empty when this install has no attestation source.
    CloudCustomTracks(CloudCustomTrackStore &store, CurrentUserId currentUserId, CloudAttestationWait attestationWait);

    // Empty when signed out or when the library cannot be read.
    QCoro::Task<std::vector<TestTrack>> loadTracks();

private:
    CloudCustomTrackStore *m_store;
    CurrentUserId m_currentUserId;
    CloudAttestationWait m_attestationWait;
};

} // namespace quintrel
