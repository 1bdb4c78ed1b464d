#pragma once

#include "quintrel_core/platform/phone_storage_usage_provider.h"
#include "quintrel_core/platform/runtime_channel.h"

namespace quintrel::testing {

// The free space of a folder's file system as the host's runtime channel reports it.
class FolderStorageUsage final : public PhoneStorageUsageProvider {
public:
    explicit FolderStorageUsage(QString folder) : m_channel(std::move(folder)) {}
    QCoro::Task<std::optional<PhoneStorageUsage>> loadPhoneStorageUsage() override
    {
        return m_provider.loadPhoneStorageUsage();
    }

private:
    LocalRuntimeChannel m_channel;
    ChannelPhoneStorageUsageProvider m_provider {m_channel};
};

} // namespace quintrel::testing
