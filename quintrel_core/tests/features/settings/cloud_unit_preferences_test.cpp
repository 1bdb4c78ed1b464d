/*
 * Tests how cloud settings documents become unit preferences, first with stored documents and then
 * with reads that the test settles by hand. The first fixture writes JSON through the embedded
 * backend and loads it back through the settings store. The second swaps in a store whose reads
 * stay pending until answered or failed, which exposes the caching: how many reads start, who
 * shares them and what a failure leaves behind. In both, mph is the speed unit that comes back
 * when nothing usable was read.
 */
#include "quintrel_core/features/settings/data/cloud_settings_store.h"
#include "quintrel_core/features/settings/data/cloud_unit_preferences.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace quintrel {
namespace {

using testing::runTask;

Json unitsCar(const char *id) { return Json {{"id", id}, {"name", std::string("Car ") + id}}; }

// Decoding against documents the embedded backend stored and read back.
class CloudSettingsDocumentTest : public ::testing::Test {
protected:
    // Signing in comes last because it needs the running backend, and the uid it yields decides
    // which document the tests write.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_backend = LocalCloudBackend::start(
            m_dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig {}, m_scope.time);
        m_uid = runTask(m_backend->signInLocalAccountForTesting()).uid;
    }
    void store(Json data)
    {
        runTask(m_backend->documents().set(CloudSettingsStore::documentFor(m_uid), std::move(data)));
    }

    // Members are destroyed in reverse order, so the backend goes before the directory and the
    // scope whose time it was given.
    testing::LoggingTestScope m_scope;
    QTemporaryDir m_dir;
    std::unique_ptr<LocalCloudBackend> m_backend;
    QString m_uid;
};

TEST_F(CloudSettingsDocumentTest, DecodesTheFieldsTheDesktopReads)
{
    const Json stamp = toJson(CloudTimestamp::fromMs(1'700'000'000'000));
    struct Case {
        const char *name;
        std::optional<Json> data;
        std::optional<SettingsSnapshot> expected;
    };
    // updatedAt decides whether there is a snapshot at all; it may be a stored timestamp or ISO
    // text. With it in place bad fields fall back one by one: kelvin gives no temperature unit
    // while bar is kept, and of the four mixed list entries only car a survives. The km/h flag
    // must be a real boolean, since the text "true" leaves the unit at kph.
    const Case cases[] = {
        {"missing document", std::nullopt, std::nullopt},
        {"no updatedAt", Json {{"speedUnit", "kph"}, {"pressureUnit", "bar"}}, std::nullopt},
        {"unreadable updatedAt", Json {{"updatedAt", "yesterday"}, {"speedUnit", "kph"}}, std::nullopt},
        {"km/h flag", Json {{"updatedAt", stamp}, {"speedUnit", "kph"}, {"speedUnitUsesKmh", true}},
            SettingsSnapshot {SpeedUnit::kmh, {}, std::nullopt, std::nullopt}},
        {"flag as text", Json {{"updatedAt", stamp}, {"speedUnit", "kph"}, {"speedUnitUsesKmh", "true"}},
            SettingsSnapshot {SpeedUnit::kph, {}, std::nullopt, std::nullopt}},
        {"iso stamp, units",
            Json {{"updatedAt", "2024-05-01T10:00:00Z"}, {"temperatureUnit", "kelvin"}, {"pressureUnit", "bar"}},
            SettingsSnapshot {SpeedUnit::mph, {}, std::nullopt, PressureUnit::bar}},
        {"mixed cars", Json {{"updatedAt", stamp}, {"cars", Json::array({4, "car", unitsCar("a"), Json {{"id", 3}}})}},
            SettingsSnapshot {SpeedUnit::mph, {*TrackCar::fromJson(unitsCar("a"))}, std::nullopt, std::nullopt}},
        {"cars not a list", Json {{"updatedAt", stamp}, {"cars", unitsCar("a")}, {"temperatureUnit", "fahrenheit"}},
            SettingsSnapshot {SpeedUnit::mph, {}, TemperatureUnit::fahrenheit, std::nullopt}},
        {"fields read past", Json {{"updatedAt", stamp}, {"defaultDeltaReference", "optimal"}, {"deleted", {{"x", 5}}}},
            SettingsSnapshot {}},
    };
    CloudSettingsStore settingsStore(m_backend->documents());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each write has to replace the document whole. The ISO case expects mph, which would fail
        // if the kph stored by the case before it were merged in.
        if (c.data)
            store(*c.data);
        else
            runTask(m_backend->documents().remove(CloudSettingsStore::documentFor(m_uid)));
        const auto snapshot = runTask(settingsStore.loadSettings(m_uid));
        ASSERT_EQ(snapshot.has_value(), c.expected.has_value());
        if (snapshot) {
            EXPECT_EQ(snapshot->settings, *c.expected);
        }
    }
}

TEST_F(CloudSettingsDocumentTest, UnitPreferencesServeTheAccountDocument)
{
    store(Json {{"updatedAt", toJson(CloudTimestamp::fromMs(1'700'000'000'000))}, {"speedUnit", "kph"},
        {"pressureUnit", "psi"}, {"temperatureUnit", "fahrenheit"}, {"cars", Json::array({unitsCar("c1")})}});
    CloudSettingsStore settingsStore(m_backend->documents());
    int waits = 0;
    // The second argument supplies the user id on demand; the third is a coroutine that here just
    // counts its calls.
    CloudUnitPreferences units(
        settingsStore, [this] { return std::optional<QString>(m_uid); },
        [&waits]() -> QCoro::Task<void> {
            ++waits;
            co_return;
        });
    EXPECT_EQ(runTask(units.loadSpeedUnit()), SpeedUnit::kph);
    EXPECT_EQ(runTask(units.loadPressureUnit()), PressureUnit::psi);
    EXPECT_EQ(runTask(units.loadTemperatureUnit()), TemperatureUnit::fahrenheit);
    EXPECT_EQ(runTask(units.loadGarageCars()).size(), 1);
    // The four loads above led to one wait, so the later ones were served without going through it
    // again.
    EXPECT_EQ(waits, 1);

    // A user id that is not one path segment never reaches another account's tree.
    CloudUnitPreferences crafted(
        settingsStore, [this] { return std::optional<QString>(m_uid + QStringLiteral("/settings/x/y")); });
    // The account holds kph, so mph shows that its document was not used.
    EXPECT_EQ(runTask(crafted.loadSpeedUnit()), SpeedUnit::mph);
}

// A store whose reads the test answers, one at a time.
class ScriptedSettingsStore final : public CloudSettingsStore {
public:
    explicit ScriptedSettingsStore(CloudDocuments &documents)
        : CloudSettingsStore(documents)
    {
    }

    // Notes the uid and queues a promise before suspending, so a test can count reads that are
    // still unanswered. The coroutine resumes when answer() or fail() settles that promise.
    QCoro::Task<std::optional<CloudSettingsSnapshot>> loadSettings(QString uid) override
    {
        uids << uid;
        auto promise = std::make_shared<SharedPromise<std::optional<CloudSettingsSnapshot>>>();
        pending.push_back(promise);
        auto future = promise->future();
        co_return co_await future;
    }
    // Settles the oldest pending read, so answers go out in the order the loads began. At least
    // one read must be pending, since front() on an empty deque is undefined. The local shared
    // pointer keeps the promise alive after the pop.
    void answer(SpeedUnit unit)
    {
        auto promise = pending.front();
        pending.pop_front();
        promise->setValue(CloudSettingsSnapshot {SettingsSnapshot {unit, {}, std::nullopt, std::nullopt}});
    }
    void fail()
    {
        auto promise = pending.front();
        pending.pop_front();
        promise->setError(
            std::make_exception_ptr(CloudBackendException(cloud_plugin::documents(), cloud_code::unavailable())));
    }

    QStringList uids;
    std::deque<std::shared_ptr<SharedPromise<std::optional<CloudSettingsSnapshot>>>> pending;
};

class CloudUnitPreferencesCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_backend = LocalCloudBackend::start(
            m_dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig {}, m_scope.time);
        // The backend is here to supply the documents reference the base class takes; loadSettings
        // is overridden, so its answers come from the test and not from stored data.
        m_store = std::make_unique<ScriptedSettingsStore>(m_backend->documents());
        m_units = std::make_unique<CloudUnitPreferences>(*m_store, [this] { return m_user; });
    }
    // Starts a load and lets it reach the store.
    QCoro::Task<SpeedUnit> startSpeed()
    {
        auto task = m_units->loadSpeedUnit();
        drainPostedEvents();
        return task;
    }
    SpeedUnit finish(QCoro::Task<SpeedUnit> task) { return runTask(std::move(task)); }

    testing::LoggingTestScope m_scope;
    QTemporaryDir m_dir;
    std::unique_ptr<LocalCloudBackend> m_backend;
    std::unique_ptr<ScriptedSettingsStore> m_store;
    std::optional<QString> m_user = QStringLiteral("alice");
    std::unique_ptr<CloudUnitPreferences> m_units;
};

TEST_F(CloudUnitPreferencesCacheTest, SharesOneReadPerAccountAndRetriesAfterAFailure)
{
    m_user.reset();
    EXPECT_EQ(runTask(m_units->loadSpeedUnit()), SpeedUnit::mph);
    EXPECT_TRUE(m_store->uids.isEmpty());

    m_user = QStringLiteral("alice");
    auto first = startSpeed();
    auto second = startSpeed();
    // Two loads in flight but one entry: the second joined the read already running.
    EXPECT_EQ(m_store->uids, QStringList {QStringLiteral("alice")});
    m_store->fail();
    EXPECT_EQ(finish(std::move(first)), SpeedUnit::mph);
    EXPECT_EQ(finish(std::move(second)), SpeedUnit::mph);

    // The failure was not cached, so this load starts read number two. Its answer is cached, and
    // the load after it adds no read.
    auto retry = startSpeed();
    m_store->answer(SpeedUnit::kmh);
    EXPECT_EQ(finish(std::move(retry)), SpeedUnit::kmh);
    EXPECT_EQ(runTask(m_units->loadSpeedUnit()), SpeedUnit::kmh);
    EXPECT_EQ(m_store->uids.size(), 2);

    m_units->invalidate();
    auto again = startSpeed();
    m_store->answer(SpeedUnit::kph);
    EXPECT_EQ(finish(std::move(again)), SpeedUnit::kph);
    EXPECT_EQ(m_store->uids.size(), 3);
}

TEST_F(CloudUnitPreferencesCacheTest, AnOlderAccountsFailedReadLeavesTheNewCacheAlone)
{
    auto alice = startSpeed();
    m_user = QStringLiteral("bob");
    auto bob = startSpeed();
    EXPECT_EQ(m_store->uids, (QStringList {QStringLiteral("alice"), QStringLiteral("bob")}));

    m_store->fail(); // alice's read, now stale
    EXPECT_EQ(finish(std::move(alice)), SpeedUnit::mph);
    m_store->answer(SpeedUnit::kph);
    EXPECT_EQ(finish(std::move(bob)), SpeedUnit::kph);
    // Served from bob's cached result. Had alice's late failure cleared the shared cache, a third
    // read would start here and the count would not stay at two.
    EXPECT_EQ(runTask(m_units->loadSpeedUnit()), SpeedUnit::kph);
    EXPECT_EQ(m_store->uids.size(), 2);
}

} // namespace
} // namespace quintrel
