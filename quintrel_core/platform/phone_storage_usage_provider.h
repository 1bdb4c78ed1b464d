#pragma once

// Free space of the storage that holds the application's data. Callers treat nullopt
// and any failure alike: "unknown".

#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace quintrel {

class RuntimeChannel;

struct PhoneStorageUsage {
    qint64 freeBytes = 0; // 0 ... total size
    bool operator==(const PhoneStorageUsage &) const = default;

    // Reads a "storageInfo" answer: integers as they are, reals truncated; nullopt when a
    // figure is missing or the total is below 1; free bytes clamped to 0 ... total.
    static std::optional<PhoneStorageUsage> fromStorageInfo(const Json &answer);
};

class PhoneStorageUsageProvider {
public:
    virtual ~PhoneStorageUsageProvider() = default;
    virtual QCoro::Task<std::optional<PhoneStorageUsage>> loadPhoneStorageUsage() = 0;
};

// Asks the host over the runtime channel; a null answer, a host error code and a missing
// handler give nullopt, other failures propagate.
class ChannelPhoneStorageUsageProvider final : public PhoneStorageUsageProvider {
public:
    explicit ChannelPhoneStorageUsageProvider(RuntimeChannel &channel) : m_channel(channel) {}
    QCoro::Task<std::optional<PhoneStorageUsage>> loadPhoneStorageUsage() override;

private:
    RuntimeChannel &m_channel;
};

} // namespace quintrel
