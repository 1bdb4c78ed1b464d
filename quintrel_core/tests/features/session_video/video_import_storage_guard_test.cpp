/*
 * Checks the guard that compares the size of a planned video copy with the free space and turns
 * out-of-space failures into one error type. A scripted provider stands in for the platform, so a
 * test sets the free space, makes the lookup fail and counts the lookups. The guard's methods are
 * coroutines, and runTask drives each to its end so that their exceptions reach the test. The
 * error's arithmetic and the summing of segment sizes are tested without a guard.
 */
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/runtime_channel.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

// The 64-bit type matters: 2048 * kMiB is 2^31, one more than a 32-bit int can hold.
constexpr qint64 kMiB = 1024 * 1024;

// An empty usage means that the free space is unknown. The guard holds on to this provider, so a
// test can change the fields between two calls on the same guard.
class ScriptedStorageUsage final : public PhoneStorageUsageProvider {
public:
    std::optional<PhoneStorageUsage> usage;
    bool fails = false;
    int calls = 0;

    QCoro::Task<std::optional<PhoneStorageUsage>> loadPhoneStorageUsage() override
    {
        // Counted before the throw, so that failed lookups show up in the total too.
        ++calls;
        if (fails)
            throw std::runtime_error("host gone");
        co_return usage;
    }
};

TEST(VideoImportStorageGuard, TheCopyMustLeaveTheSafetyMarginFree)
{
    ScriptedStorageUsage provider;
    provider.usage = PhoneStorageUsage {1024 * kMiB};
    VideoImportStorageGuard guard(provider);

    EXPECT_NO_THROW(runTask(guard.ensureAvailable(768 * kMiB))) << "768 MiB + 256 MiB is exactly what is free";
    try {
        // One MiB over the limit: 769 + 256 = 1025 MiB are required, 1024 are free, so 1 is
        // missing.
        runTask(guard.ensureAvailable(769 * kMiB));
        ADD_FAILURE() << "769 MiB passed";
    } catch (const InsufficientVideoImportStorageError &error) {
        EXPECT_EQ(error.requiredFreeBytes(), 1025 * kMiB);
        EXPECT_EQ(error.availableBytes(), 1024 * kMiB);
        EXPECT_EQ(error.shortfallBytes(), kMiB);
    }
    try {
        // The known sizes alone already exceed the free space, so the copy is refused, but the
        // error leaves out both the requirement and the shortfall.
        runTask(guard.ensureAvailable(2048 * kMiB, /*sizesComplete=*/false));
        ADD_FAILURE() << "2 GiB passed";
    } catch (const InsufficientVideoImportStorageError &error) {
        EXPECT_EQ(error.requiredFreeBytes(), std::nullopt) << "an incomplete sum is not a requirement";
        EXPECT_EQ(error.availableBytes(), 1024 * kMiB);
        EXPECT_EQ(error.shortfallBytes(), std::nullopt);
    }
    EXPECT_THROW(runTask(guard.ensureAvailable(-1)), std::invalid_argument);
    // The margin added to a huge size must not wrap around to a small requirement.
    EXPECT_THROW(
        runTask(guard.ensureAvailable(std::numeric_limits<qint64>::max())), InsufficientVideoImportStorageError);
}

TEST(VideoImportStorageGuard, UnknownFreeSpaceNeverBlocksACopy)
{
    ScriptedStorageUsage provider;
    VideoImportStorageGuard guard(provider);
    // The provider first answers with no value and then throws. Both count as unknown, and even a
    // copy of about a terabyte goes ahead.
    EXPECT_NO_THROW(runTask(guard.ensureAvailable(1'000'000 * kMiB)));
    provider.fails = true;
    EXPECT_NO_THROW(runTask(guard.ensureAvailable(1'000'000 * kMiB)));
    EXPECT_EQ(provider.calls, 2);
}

TEST(VideoImportStorageGuard, FullDiskFailuresAreRecognisedByCodeAndThenByText)
{
    using std::filesystem::filesystem_error;
    const auto fsError = [](int code) {
        return std::make_exception_ptr(filesystem_error("copy", std::error_code(code, std::generic_category())));
    };
    // The type of the exception decides what is looked at. System errors are judged by their code,
    // file write errors by their text, and platform errors by code or text, while a plain
    // runtime_error is not matched even with the right words. The null pointer row matters because
    // rethrowing a null exception_ptr is undefined behaviour.
    const struct {
        const char *what;
        std::exception_ptr error;
        bool full;
    } cases[] = {
        {"ENOSPC", fsError(ENOSPC), true},
        {"EDQUOT", fsError(EDQUOT), true},
        {"ENOSPC system category", std::make_exception_ptr(std::system_error(ENOSPC, std::system_category())), true},
        {"EACCES", fsError(EACCES), false},
        {"errno 39 is ENOTEMPTY here", fsError(39), false},
        {"errno 112 is no full disk here", fsError(112), false},
        {"write error text", std::make_exception_ptr(FileWriteError("x", "No space left on device")), true},
        {"write error, other", std::make_exception_ptr(FileWriteError("x", "Permission denied")), false},
        {"platform DISK_FULL", std::make_exception_ptr(PlatformChannelError("DISK_FULL", "x")), true},
        {"platform file_write_out_of_space",
            std::make_exception_ptr(PlatformChannelError("file_write_out_of_space", "x")), true},
        {"platform text", std::make_exception_ptr(PlatformChannelError("io", "Disk full while writing")), true},
        {"platform other", std::make_exception_ptr(PlatformChannelError("storage-unavailable", "x")), false},
        {"plain error with the words", std::make_exception_ptr(std::runtime_error("no space left on device")), false},
        {"guard error", std::make_exception_ptr(InsufficientVideoImportStorageError(1, 0)), true},
        {"no error", std::exception_ptr(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isInsufficientVideoImportStorageFailure(c.error), c.full) << c.what;
}

TEST(VideoImportStorageGuard, MappedFailuresCarryTheCurrentFreeSpace)
{
    ScriptedStorageUsage provider;
    provider.usage = PhoneStorageUsage {10 * kMiB};
    VideoImportStorageGuard guard(provider);
    const auto full = std::make_exception_ptr(
        std::filesystem::filesystem_error("copy", std::error_code(ENOSPC, std::generic_category())));
    try {
        // The requirement is the copy size plus the margin, 100 + 256 = 356 MiB, which is the
        // 373293056 bytes in the message.
        runTask(guard.rethrowMappedFailure(full, 100 * kMiB));
        ADD_FAILURE();
    } catch (const InsufficientVideoImportStorageError &error) {
        EXPECT_EQ(error.requiredFreeBytes(), 356 * kMiB);
        EXPECT_EQ(error.availableBytes(), 10 * kMiB);
        EXPECT_STREQ(error.what(),
            "InsufficientVideoImportStorageError(requiredFreeBytes: 373293056, "
            "availableBytes: 10485760)");
    }
    provider.usage.reset();
    try {
        // A negative size stands for an unknown one here, whereas ensureAvailable rejects it with
        // invalid_argument. With the provider's value reset as well, both numbers are null in the
        // message.
        runTask(guard.rethrowMappedFailure(full, -1));
        ADD_FAILURE();
    } catch (const InsufficientVideoImportStorageError &error) {
        EXPECT_EQ(error.requiredFreeBytes(), std::nullopt);
        EXPECT_EQ(error.availableBytes(), std::nullopt);
        EXPECT_STREQ(
            error.what(), "InsufficientVideoImportStorageError(requiredFreeBytes: null, availableBytes: null)");
    }
    // Other failures, and errors that already have the mapped type, come out without a lookup. The
    // call count below proves it: only the two ENOSPC failures above asked the provider.
    EXPECT_THROW(
        runTask(guard.rethrowMappedFailure(std::make_exception_ptr(std::logic_error("bug")), 1)), std::logic_error);
    EXPECT_THROW(
        runTask(guard.rethrowMappedFailure(std::make_exception_ptr(InsufficientVideoImportStorageError(5, 1)), 1)),
        InsufficientVideoImportStorageError);
    EXPECT_EQ(provider.calls, 2) << "only out-of-space failures ask for the free space";
}

TEST(VideoImportStorageGuard, ShortfallStaysWithinZeroAndTheRequirement)
{
    EXPECT_EQ(InsufficientVideoImportStorageError(100, 30).shortfallBytes(), 70);
    EXPECT_EQ(InsufficientVideoImportStorageError(100, 300).shortfallBytes(), 0);
    // A negative free space would give 100 + 50 = 150, so the result is capped at the requirement.
    EXPECT_EQ(InsufficientVideoImportStorageError(100, -50).shortfallBytes(), 100);
    EXPECT_EQ(InsufficientVideoImportStorageError(std::nullopt, 5).shortfallBytes(), std::nullopt);
}

TEST(VideoImportSegmentBytes, UnknownOrEmptySizesMakeTheSumIncomplete)
{
    EXPECT_EQ(videoImportSegmentBytes({10, 20}), (VideoImportSegmentBytes {true, 30}));
    // Missing, zero and negative sizes add nothing and clear the complete flag: only 10 + 20 are
    // summed.
    EXPECT_EQ(videoImportSegmentBytes({10, std::nullopt, 0, -5, 20}), (VideoImportSegmentBytes {false, 30}));
    // An empty list is complete with a sum of 0, as no size in it is unknown.
    EXPECT_EQ(videoImportSegmentBytes({}), (VideoImportSegmentBytes {true, 0}));
    // The sum stops at the largest qint64 instead of overflowing into a negative number.
    EXPECT_EQ(videoImportSegmentBytes({std::numeric_limits<qint64>::max(), 1}).totalBytes,
        std::numeric_limits<qint64>::max());
}

} // namespace
} // namespace quintrel
