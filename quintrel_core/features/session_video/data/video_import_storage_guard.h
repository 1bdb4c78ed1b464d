#pragma once

#include "quintrel_core/platform/phone_storage_usage_provider.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace quintrel {

// Not enough free space for footage being copied into the session folders.
class InsufficientVideoImportStorageError : public std::runtime_error {
public:
    InsufficientVideoImportStorageError(std::optional<qint64> requiredFreeBytes, std::optional<qint64> availableBytes);
    std::optional<qint64> requiredFreeBytes() const { return m_requiredFreeBytes; }
    std::optional<qint64> availableBytes() const { return m_availableBytes; }
    // What is missing, 0 ... required; unknown when either figure is.
    std::optional<qint64> shortfallBytes() const;

private:
    std::optional<qint64> m_requiredFreeBytes;
    std::optional<qint64> m_availableBytes;
};

// The free-space check before footage is copied. An unknown free space never blocks a copy.
class VideoImportStorageGuard {
public:
    static constexpr qint64 kSafetyMarginBytes = 268'435'456;

    explicit VideoImportStorageGuard(PhoneStorageUsageProvider &provider)
        : m_provider(provider)
    {
    }

    // Throws std::invalid_argument for negative bytes, InsufficientVideoImportStorageError when
    // the free space is below requiredBytes plus the margin. Without complete sizes the error
    // carries the available bytes only.
    QCoro::Task<> ensureAvailable(qint64 requiredBytes, bool sizesComplete = true);

    // Throws the failure a copy should end with: an out-of-space failure becomes an
    // InsufficientVideoImportStorageError with the current free space; others are rethrown
    // as they are. A negative requiredBytes leaves the required figure unknown.
    QCoro::Task<> rethrowMappedFailure(std::exception_ptr error, qint64 requiredBytes);

private:
    QCoro::Task<std::optional<PhoneStorageUsage>> usageOrNone();

    PhoneStorageUsageProvider &m_provider;
};

// ENOSPC and EDQUOT: a full disk, or a full quota, which a user fixes the same way.
bool isDiskFullErrorCode(int errnoValue);

// A full disk reported by the guard, by a file-system error (its errno, then its text) or by
// the host (its error code, then its text).
bool isInsufficientVideoImportStorageFailure(const std::exception_ptr &error);

struct VideoImportSegmentBytes {
    bool everySizeKnown = true;
    qint64 totalBytes = 0;
    bool operator==(const VideoImportSegmentBytes &) const = default;
};

// Sum of the known positive sizes of the footage to import; one unknown size makes the sum
// incomplete.
VideoImportSegmentBytes videoImportSegmentBytes(const QList<std::optional<qint64>> &segmentSizes);

} // namespace quintrel
