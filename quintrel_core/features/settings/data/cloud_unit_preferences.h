#pragma once

#include "quintrel_core/features/settings/data/cloud_settings_store.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/platform/cloud/cloud_attestation_wait.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// Units and garage cars from the signed-in account's settings document. One read per
// account is shared by every load and kept for the run until invalidate() or an account
// change; a failed read is forgotten so the next load tries again. Loads never fail: any
// failure gives the defaults. UI loop only.
class CloudUnitPreferences final : public UnitPreferences {
public:
    using CurrentUserId = std::function<std::optional<QString>()>;
    using Snapshot = std::optional<CloudSettingsSnapshot>;

    // The store must outlive this object. An empty attestation wait reads at once.
    CloudUnitPreferences(
        CloudSettingsStore &store, CurrentUserId currentUserId, CloudAttestationWait attestationWait = {});
    ~CloudUnitPreferences() override;
    CloudUnitPreferences(const CloudUnitPreferences &) = delete;
    CloudUnitPreferences &operator=(const CloudUnitPreferences &) = delete;

    QCoro::Task<SpeedUnit> loadSpeedUnit() override;
    QCoro::Task<PressureUnit> loadPressureUnit() override;
    QCoro::Task<TemperatureUnit> loadTemperatureUnit() override;
    QCoro::Task<QList<TrackCar>> loadGarageCars();
    // The next load reads the document again. A read in flight still answers its waiters.
    void invalidate();

    quint64 readGeneration() const { return m_generation; }

private:
    SharedFuture<Snapshot> snapshot();
    QCoro::Task<Snapshot> read(QString uid, quint64 generation);

    CloudSettingsStore &m_store;
    CurrentUserId m_currentUserId;
    CloudAttestationWait m_attestationWait;
    std::optional<QString> m_cachedUid;
    SharedFuture<Snapshot> m_cachedRead;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
