/*
 * Answers unit and garage loads from a single shared read of the account's settings document. Each
 * load awaits snapshot(), which returns the cached future or starts read() under a new generation
 * number. read() waits for attestation, asks the store, and on failure clears the cache entry if
 * it still belongs to that read. The cached uid and future are set and cleared as a pair.
 */
#include "quintrel_core/features/settings/data/cloud_unit_preferences.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"

namespace quintrel {

namespace {

AppLogger &cloudUnitsLog() { return AppLog::of(QStringLiteral("desktop.settings")); }

} // namespace

CloudUnitPreferences::CloudUnitPreferences(
    CloudSettingsStore &store, CurrentUserId currentUserId, CloudAttestationWait attestationWait)
    : m_store(store)
    , m_currentUserId(std::move(currentUserId))
    , m_attestationWait(std::move(attestationWait))
{
}

// A suspended read() holds a weak reference to this flag and checks it before touching members
// again.
CloudUnitPreferences::~CloudUnitPreferences() { *m_alive = false; }

SharedFuture<CloudUnitPreferences::Snapshot> CloudUnitPreferences::snapshot()
{
    const std::optional<QString> uid = m_currentUserId ? m_currentUserId() : std::nullopt;
    // Being signed out leaves the cache alone, so signing back in to the same account reuses the
    // earlier read.
    if (!uid)
        return SharedFuture<Snapshot>::ready(std::nullopt);
    if (m_cachedRead.isValid() && m_cachedUid == uid)
        return m_cachedRead;
    m_cachedUid = uid;
    const quint64 generation = ++m_generation;
    m_cachedRead = SharedFuture<Snapshot>::fromTask(read(*uid, generation));
    return m_cachedRead;
}

QCoro::Task<CloudUnitPreferences::Snapshot> CloudUnitPreferences::read(QString uid, quint64 generation)
{
    std::weak_ptr<bool> alive = m_alive;
    // The read is cached before it does anything, so that even an immediate failure
    // clears the entry it belongs to.
    co_await nextLoopTurn();
    if (alive.expired() || !*alive.lock())
        co_return std::nullopt;
    if (m_attestationWait) {
        try {
            auto wait = m_attestationWait();
            // A failed wait is logged and the read goes on, so attestation can delay the units but
            // its failure does not block them.
            co_await wait;
        } catch (...) {
            cloudUnitsLog().warning("Attestation wait failed before reading display units; reading unattested.",
                {{"error", toStd(ErrorInfo::current().typeName)}});
        }
        if (alive.expired() || !*alive.lock())
            co_return std::nullopt;
    }
    try {
        auto load = m_store.loadSettings(uid);
        Snapshot result = co_await load;
        cloudUnitsLog().info("Read account display units.", {{"found", result.has_value()}});
        // A missing or undecodable document is a successful read with no value. It stays cached,
        // and loads give defaults until invalidate() or an account change.
        co_return result;
    } catch (...) {
        const QString type = ErrorInfo::current().typeName;
        // If account A's read 1 fails after account B started read 2, the generations differ (2
        // against 1) and B's entry survives.
        if (!alive.expired() && *alive.lock() && m_generation == generation) {
            m_cachedUid.reset();
            m_cachedRead = SharedFuture<Snapshot>();
        }
        cloudUnitsLog().warning("Could not read account display units; using defaults.", {{"error", toStd(type)}});
    }
    co_return std::nullopt;
}

void CloudUnitPreferences::invalidate()
{
    // The generation stays as it is; the next snapshot() raises it, so a late failure of the old
    // read cannot clear the new entry.
    m_cachedUid.reset();
    m_cachedRead = SharedFuture<Snapshot>();
}

QCoro::Task<SpeedUnit> CloudUnitPreferences::loadSpeedUnit()
{
    const Snapshot snap = co_await snapshot();
    co_return snap ? snap->settings.speedUnit : SpeedUnit::mph;
}

QCoro::Task<PressureUnit> CloudUnitPreferences::loadPressureUnit()
{
    const Snapshot snap = co_await snapshot();
    // kPa covers two cases: no snapshot at all, and a snapshot whose pressure unit is unset.
    co_return snap ? snap->settings.pressureUnit.value_or(PressureUnit::kpa) : PressureUnit::kpa;
}

QCoro::Task<TemperatureUnit> CloudUnitPreferences::loadTemperatureUnit()
{
    const Snapshot snap = co_await snapshot();
    co_return snap ? snap->settings.temperatureUnit.value_or(TemperatureUnit::celsius) : TemperatureUnit::celsius;
}

QCoro::Task<QList<TrackCar>> CloudUnitPreferences::loadGarageCars()
{
    const Snapshot snap = co_await snapshot();
    co_return snap ? snap->settings.garageCars : QList<TrackCar> {};
}

} // namespace quintrel
