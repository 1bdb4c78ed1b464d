#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/native_file_panel_hang_guard.h"
#include "quintrel_core/platform/phone_storage_usage_provider.h"
#include "quintrel_core/platform/runtime_channel.h"
#include "quintrel_core/platform/screen_wake_lock.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <functional>
#include <stdexcept>

using namespace quintrel;
using quintrel::testing::runTask;

namespace {

// Reports through pointers because the lock takes ownership of the backend by unique_ptr, so a
// test cannot read counters kept in here. The three targets must outlive the lock.
struct RecordingBackend final : ScreenWakeLockBackend {
    int *enables;
    int *disables;
    bool *failEnable;
    RecordingBackend(int *e, int *d, bool *f) : enables(e), disables(d), failEnable(f) {}
    QCoro::Task<> enable() override
    {
        // Counted before the failure check, so a failed attempt counts too; the failed-enable test
        // relies on that when it expects 2.
        ++*enables;
        if (*failEnable)
            throw std::runtime_error("no power manager");
        // The co_return makes this function a coroutine, so the exception above is stored in the
        // task and surfaces when the task is awaited, not at the call.
        co_return;
    }
    QCoro::Task<> disable() override
    {
        ++*disables;
        co_return;
    }
};

// Member order matters: the counters, the flag and the lines are declared before the lock, so they
// exist when it receives their addresses and are destroyed after it. The log callback captures
// this, so a fixture must stay where it was built.
struct WakeLockFixture {
    int enables = 0, disables = 0;
    bool failEnable = false;
    QStringList lines;
    ScreenWakeLock lock{std::make_unique<RecordingBackend>(&enables, &disables, &failEnable),
                        [this](WakeLockLogLevel level, const QString &message) {
                            // The prefix folds the level into the text, so one list comparison
                            // checks level, wording and order together.
                            lines << (level == WakeLockLogLevel::Warning ? QStringLiteral("W ") : QStringLiteral("I ")) + message;
                        }};
};

} // namespace

TEST(ScreenWakeLock, FirstHolderEnablesAndLastReleaseDisablesOnce)
{
    WakeLockFixture f;
    // Holders are told apart by address. The values of these integers play no part.
    int dialog = 0, player = 0;
    runTask(f.lock.hold(&dialog));
    runTask(f.lock.hold(&player));
    runTask(f.lock.hold(&player)); // counts once
    EXPECT_EQ(f.lock.holderCountForTesting(), 2);
    runTask(f.lock.release(&dialog));
    runTask(f.lock.release(&dialog)); // not held any more: nothing
    // Two holders minus one leaves the player. Had the repeated release been counted, the count
    // would have reached zero and disabled the lock here.
    EXPECT_EQ(f.disables, 0);
    runTask(f.lock.release(&player));
    EXPECT_EQ(f.enables, 1);
    EXPECT_EQ(f.disables, 1);
    EXPECT_EQ(f.lines, (QStringList{QStringLiteral("I Screen wake lock enabled."), QStringLiteral("I Screen wake lock disabled.")}));
}

TEST(ScreenWakeLock, AFailedEnableIsLoggedAndLeavesTheHolderUnregistered)
{
    WakeLockFixture f;
    f.failEnable = true;
    int dialog = 0;
    EXPECT_NO_THROW(runTask(f.lock.hold(&dialog)));
    EXPECT_FALSE(f.lock.isHeld(&dialog));
    // The log line ends with the text of the exception thrown by the backend, while hold() itself
    // completes normally.
    EXPECT_EQ(f.lines, QStringList{QStringLiteral("W Screen wake lock enable failed: no power manager")});
    f.failEnable = false;
    runTask(f.lock.hold(&dialog)); // the next hold tries again
    // One failed and one successful attempt make 2. A holder left registered by the failure would
    // have kept the second hold from reaching the backend.
    EXPECT_EQ(f.enables, 2);
    EXPECT_TRUE(f.lock.isHeld(&dialog));

    // Built without a log callback, which is optional.
    ScreenWakeLock noop(std::make_unique<NoopScreenWakeLockBackend>());
    runTask(noop.hold(&dialog));
    runTask(noop.release(&dialog));
    EXPECT_EQ(noop.holderCountForTesting(), 0);
}

TEST(NativeFilePanelHangGuard, PassesTheResultOrFailureThrough)
{
    // An empty optional is the answer for a cancelled panel, and it has to stay distinct from a
    // failure, which arrives as an exception.
    std::function<QCoro::Task<std::optional<QString>>()> cancelled = []() -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    };
    std::function<QCoro::Task<std::optional<QString>>()> chosen = []() -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("/videos");
    };
    // With no co_return or co_await this lambda is a plain function that throws while being
    // called, before any task exists. The expectation below wraps the whole expression, so it
    // accepts the exception from the call or from the await.
    std::function<QCoro::Task<int>()> failing = []() -> QCoro::Task<int> { throw std::runtime_error("portal gone"); };
    EXPECT_EQ(runTask(openNativeFilePanel(cancelled)), std::nullopt);
    EXPECT_EQ(runTask(openNativeFilePanel(chosen)), QStringLiteral("/videos"));
    EXPECT_THROW(runTask(openNativeFilePanel(failing)), std::runtime_error);
    EXPECT_EQ(&NativeFilePanelHangGuard::instance(), &NativeFilePanelHangGuard::instance());
}

// The total serves as the upper bound for the free bytes: 5000 free of 1000 becomes 1000, and -3
// becomes 0. Fractions are cut, not rounded, so 999.99 gives 999 and a total of 0.5 becomes 0,
// which is refused like any total that is not positive. A missing number, a number in quotes, an
// array, or a total too large for qint64 (18446744073709551615) gives no usage at all.
TEST(PhoneStorageUsage, ReadsAndClampsTheHostAnswer)
{
    struct Case {
        const char *answer;
        // Empty when the answer must be rejected as a whole.
        std::optional<qint64> freeBytes;
    };
    const Case cases[] = {
        {R"({"totalBytes": 1000, "freeBytes": 250})", 250},
        {R"({"totalBytes": 1000, "freeBytes": 5000})", 1000},
        {R"({"totalBytes": 1000, "freeBytes": -3})", 0},
        {R"({"totalBytes": 5.0e11, "freeBytes": 1.9e11})", 190'000'000'000LL},
        {R"({"totalBytes": 1000.9, "freeBytes": 999.99})", 999},
        {R"({"totalBytes": 0, "freeBytes": 0})", std::nullopt},
        {R"({"totalBytes": 0.5, "freeBytes": 0})", std::nullopt},
        {R"({"totalBytes": -10, "freeBytes": 0})", std::nullopt},
        {R"({"totalBytes": 1000})", std::nullopt},
        {R"({"totalBytes": "1000", "freeBytes": 10})", std::nullopt},
        {R"({"totalBytes": 18446744073709551615, "freeBytes": 10})", std::nullopt},
        {R"([1000, 10])", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto usage = PhoneStorageUsage::fromStorageInfo(parseJson(std::string_view(c.answer)));
        if (c.freeBytes)
            EXPECT_EQ(usage, PhoneStorageUsage{*c.freeBytes}) << c.answer;
        else
            EXPECT_EQ(usage, std::nullopt) << c.answer;
    }
}

namespace {
// Runs the given function for each invoke, so a test can script a value or an exception. The
// arguments of the call are ignored.
class ScriptedChannel final : public RuntimeChannel {
public:
    explicit ScriptedChannel(std::function<Json()> answer) : m_answer(std::move(answer)) {}
    QCoro::Task<Json> invoke(QString method, Json) override
    {
        // Stored before the answer is produced, so the method name can be checked even when the
        // answer throws.
        lastMethod = method;
        co_return m_answer();
    }
    QString lastMethod;

private:
    std::function<Json()> m_answer;
};
} // namespace

TEST(ChannelPhoneStorageUsageProvider, HostErrorsGiveNothingOtherFailuresPropagate)
{
    // Three ways a host can have nothing to say: a null answer, an error it reports, and no
    // handler for the method. Callers see the same empty result for each.
    const std::function<Json()> answers[] = {
        [] { return Json(); },
        [] () -> Json { throw PlatformChannelError(QStringLiteral("storage-unavailable"), QStringLiteral("no drive")); },
        [] () -> Json { throw MissingChannelHandlerError(QStringLiteral("storageInfo")); },
    };
    for (const auto &answer : answers) {
        ScriptedChannel channel(answer);
        ChannelPhoneStorageUsageProvider provider(channel);
        EXPECT_EQ(runTask(provider.loadPhoneStorageUsage()), std::nullopt);
        EXPECT_EQ(channel.lastMethod, QStringLiteral("storageInfo"));
    }
    // A plain runtime_error is neither of the two channel errors, so it must not be mistaken for a
    // host without storage information.
    ScriptedChannel broken([]() -> Json { throw std::runtime_error("channel closed"); });
    ChannelPhoneStorageUsageProvider provider(broken);
    EXPECT_THROW(runTask(provider.loadPhoneStorageUsage()), std::runtime_error);
}

TEST(LocalRuntimeChannel, AnswersFromTheFileSystemOfTheAppDataFolder)
{
    QTemporaryDir dir;
    // A folder not created yet is answered from the file system it will live on.
    for (const QString &folder : {dir.path(), dir.filePath(QStringLiteral("not/yet/there"))}) {
        LocalRuntimeChannel channel(folder);
        ChannelPhoneStorageUsageProvider provider(channel);
        // Asks the channel directly for the total, to have a bound for what the provider reports.
        // Free space can change between the two reads, so no exact value is expected.
        const Json answer = runTask(channel.invoke(QStringLiteral("storageInfo"), Json::object()));
        ASSERT_TRUE(jsonInt(answer, "totalBytes").has_value());
        EXPECT_GT(*jsonInt(answer, "totalBytes"), 0);
        const auto usage = runTask(provider.loadPhoneStorageUsage());
        ASSERT_TRUE(usage.has_value());
        EXPECT_LE(usage->freeBytes, *jsonInt(answer, "totalBytes"));
    }
    // The braces matter: with round brackets this line would declare a function instead of an
    // object.
    LocalRuntimeChannel unknown{QString()};
    try {
        runTask(unknown.invoke(QStringLiteral("storageInfo"), Json::object()));
        FAIL() << "expected storage-unavailable";
    } catch (const PlatformChannelError &e) {
        EXPECT_EQ(e.code(), QStringLiteral("storage-unavailable"));
        EXPECT_TRUE(e.message().isEmpty());
        // With an empty message, what() consists of the code alone.
        EXPECT_STREQ(e.what(), "storage-unavailable");
    }
    EXPECT_THROW(runTask(unknown.invoke(QStringLiteral("noSuchMethod"), Json::object())), MissingChannelHandlerError);
    // Method names are compared exactly.
    EXPECT_THROW(runTask(LocalRuntimeChannel(dir.path()).invoke(QStringLiteral("StorageInfo"), Json::object())),
        MissingChannelHandlerError);
}

TEST(AtomicWriteString, ReplacesTheTargetAndLeavesNoSiblingBehind)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("settings.json"));
    runTask(atomicWriteString(target, QStringLiteral("old")));
    // Overlapping writes of one file end with the last one and never share a temporary.
    auto first = atomicWriteString(target, QStringLiteral("abc"));
    // Started before the first write is awaited, so the two can overlap. The non-ASCII text also
    // shows that the file is written as UTF-8.
    auto second = atomicWriteString(target, QStringLiteral("naïve ✓"));
    runTask(std::move(first));
    runTask(std::move(second));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("naïve ✓"));
    // Hidden files are listed too, so a leftover temporary with a leading dot would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.json")});
}

TEST(AtomicWriteString, AFailedWriteThrowsAndKeepsTheOldContent)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("history.json"));
    runTask(atomicWriteString(target, QStringLiteral("kept")));
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner); // no new files in the folder
    const bool canStillWrite = QFileInfo(dir.path()).isWritable(); // running as root
    // Root is not bound by the permission bits, so the write would succeed and the expectation
    // would be wrong there.
    if (!canStillWrite) {
        EXPECT_THROW(runTask(atomicWriteString(target, QStringLiteral("lost"))), FileWriteError);
    }
    // Write permission comes back first, so the next failure is due to the missing folder alone
    // and the temporary folder can be cleaned up. The write does not create missing parent
    // folders.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_THROW(runTask(atomicWriteString(dir.filePath(QStringLiteral("missing/x.json")), QStringLiteral("x"))), FileWriteError);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("kept"));
}
