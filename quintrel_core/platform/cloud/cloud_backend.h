#pragma once

#include "quintrel_core/platform/cloud/cloud_backend_config.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace quintrel {

class Clock;
class CloudDocuments;
class CloudIdentity;
class CloudObjectStorage;
class TimerService;

// A started backend: its services and the configuration the clients use (in local mode with
// the callable origin and storage host of its loopback service filled in).
class CloudBackend {
public:
    virtual ~CloudBackend() = default;

    virtual const CloudBackendConfig &config() const = 0;
    virtual CloudIdentity &identity() = 0;
    // Documents and objects of the signed-in user.
    virtual CloudDocuments &documents() = 0;
    virtual CloudObjectStorage &storage() = 0;
};

struct CloudBackendStart {
    std::unique_ptr<CloudBackend> backend;
    // Why there is no backend: a text for the diagnostic log.
    std::optional<QString> failure;

    bool started() const { return backend != nullptr; }
};

// Builds the backend that the configuration names: in local mode the embedded backend in
// "<supportFolder>/local_cloud", its loopback service timed by the timers. Never throws; a
// backend that cannot start gives its reason.
CloudBackendStart startCloudBackend(
    const QString &supportFolder, const CloudBackendConfig &config, const Clock &clock, TimerService &timers);

} // namespace quintrel
