/*
 * Checks free space before a copy and turns out-of-space failures after one into a single error
 * type. ensureAvailable compares the bytes needed plus a margin with the provider's figure, while
 * rethrowMappedFailure classifies a caught exception and asks for that figure again. Both read it
 * through usageOrNone, which turns a failed query into an unknown value. Byte sums saturate, so a
 * huge request fails the check instead of wrapping round to a small number.
 */
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/runtime_channel.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>


#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

namespace quintrel {

namespace {

QString optionalBytesText(const std::optional<qint64> &bytes)
{
    return bytes ? QString::number(*bytes) : QStringLiteral("null");
}

// Callers here pass no negative operand, so an overflow can only be upwards and the maximum is the
// right limit to return.
qint64 saturatingAddBytes(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

std::string insufficientStorageText(const std::optional<qint64> &required, const std::optional<qint64> &available)
{
    return ("InsufficientVideoImportStorageError(requiredFreeBytes: " + optionalBytesText(required)
        + ", availableBytes: " + optionalBytesText(available) + ")")
        .toStdString();
}

bool textSaysDiskFull(const char *what)
{
    // Entries must stay in lower case, because they are searched for in lowered text.
    static constexpr std::array<const char *, 7> kFullDiskPhrases = {"enospc", "no space left on device",
        "not enough storage", "insufficient storage", "disk full", "out of space", "nscocoaerrordomain code=640"};
    const QString lower = QString::fromUtf8(what).toLower();
    for (const char *phrase : kFullDiskPhrases) {
        if (lower.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

} // namespace

// The message is built from the parameters because the base class is initialised before the
// members. An unknown figure reads "null" in it.
InsufficientVideoImportStorageError::InsufficientVideoImportStorageError(
    std::optional<qint64> requiredFreeBytes, std::optional<qint64> availableBytes)
    : std::runtime_error(insufficientStorageText(requiredFreeBytes, availableBytes))
    , m_requiredFreeBytes(requiredFreeBytes)
    , m_availableBytes(availableBytes)
{
}

std::optional<qint64> InsufficientVideoImportStorageError::shortfallBytes() const
{
    if (!m_requiredFreeBytes || !m_availableBytes)
        return std::nullopt;
    // With 300 required and 100 available the result is 200; with 500 available it is 0. A
    // negative available figure cannot push the result above the required one. The inner max keeps
    // the upper bound from dropping below 0, which std::clamp requires.
    return std::clamp<qint64>(*m_requiredFreeBytes - *m_availableBytes, 0, std::max<qint64>(0, *m_requiredFreeBytes));
}

QCoro::Task<std::optional<PhoneStorageUsage>> VideoImportStorageGuard::usageOrNone()
{
    try {
        co_return co_await m_provider.loadPhoneStorageUsage();
    } catch (...) {
        // Any failure of the query ends here, so it can neither stop a copy in ensureAvailable nor
        // replace the copy's own error in rethrowMappedFailure.
        co_return std::nullopt;
    }
}

QCoro::Task<> VideoImportStorageGuard::ensureAvailable(qint64 requiredBytes, bool sizesComplete)
{
    if (requiredBytes < 0)
        throw std::invalid_argument("requiredBytes must not be negative");
    const auto usage = co_await usageOrNone();
    if (!usage)
        co_return;
    // Even a request for 0 bytes needs the full margin of 268435456 free bytes. Free space exactly
    // equal to the sum passes.
    const qint64 needed = saturatingAddBytes(requiredBytes, kSafetyMarginBytes);
    if (usage->freeBytes < needed) {
        // With incomplete sizes the sum is only a lower bound: it can still prove that space is
        // short, but is not reported as the requirement.
        throw InsufficientVideoImportStorageError(
            sizesComplete ? std::optional<qint64>(needed) : std::nullopt, usage->freeBytes);
    }
}

QCoro::Task<> VideoImportStorageGuard::rethrowMappedFailure(std::exception_ptr error, qint64 requiredBytes)
{
    // std::rethrow_exception has undefined behaviour for a null pointer, so this check must come
    // first.
    if (!error)
        throw std::invalid_argument("rethrowMappedFailure needs a failure");
    if (!isInsufficientVideoImportStorageFailure(error))
        std::rethrow_exception(error);
    // An error that already has the guard's type leaves with its own figures. Other types fall
    // through the empty handler, because co_await is not allowed inside a catch block and the
    // query below has to run after it.
    try {
        std::rethrow_exception(error);
    } catch (const InsufficientVideoImportStorageError &) {
        throw;
    } catch (...) {
    }
    const auto usage = co_await usageOrNone();
    const std::optional<qint64> required = requiredBytes < 0
        ? std::nullopt
        : std::optional<qint64>(saturatingAddBytes(requiredBytes, kSafetyMarginBytes));
    throw InsufficientVideoImportStorageError(required, usage ? std::optional<qint64>(usage->freeBytes) : std::nullopt);
}

bool isDiskFullErrorCode(int errnoValue) { return errnoValue == ENOSPC || errnoValue == EDQUOT; }

bool isInsufficientVideoImportStorageFailure(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const InsufficientVideoImportStorageError &) {
        return true;
    } catch (const std::system_error &systemError) {
        // Covers std::filesystem errors. Only errno values count as codes here: the Windows
        // numbers for a full disk (39, 112) are unrelated errors on this system.
        const auto &category = systemError.code().category();
        // An errno value has its meaning only in these two categories; codes of other categories
        // are judged by their text.
        if ((category == std::generic_category() || category == std::system_category())
            && isDiskFullErrorCode(systemError.code().value()))
            return true;
        return textSaysDiskFull(systemError.what());
    } catch (const FileWriteError &writeError) {
        return textSaysDiskFull(writeError.what());
    } catch (const PlatformChannelError &platformError) {
        // Case and separators are evened out first, so "DISK_FULL" matches "disk-full".
        const QString code = platformError.code().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
        if (code == QLatin1String("insufficient-storage") || code == QLatin1String("enospc")
            || code == QLatin1String("disk-full") || code == QLatin1String("file-write-out-of-space"))
            return true;
        return textSaysDiskFull(platformError.what());
    } catch (...) {
        return false;
    }
}

VideoImportSegmentBytes videoImportSegmentBytes(const QList<std::optional<qint64>> &segmentSizes)
{
    VideoImportSegmentBytes result;
    for (const auto &size : segmentSizes) {
        // A size of 0 or less counts as unknown. Sizes 100, none and 50 give a total of 150 with
        // everySizeKnown false; an empty list gives 0 and true.
        if (size && *size > 0)
            result.totalBytes = saturatingAddBytes(result.totalBytes, *size);
        else
            result.everySizeKnown = false;
    }
    return result;
}

} // namespace quintrel
