/*
 * Asks the host for its storage figures and reduces the answer to a count of free bytes, or
 * nullopt when no usable figure came back.
 */
#include "quintrel_core/platform/phone_storage_usage_provider.h"

#include "quintrel_core/platform/runtime_channel.h"

#include <algorithm>

namespace quintrel {

std::optional<PhoneStorageUsage> PhoneStorageUsage::fromStorageInfo(const Json &answer)
{
    if (!answer.is_object())
        return std::nullopt;
    const auto total = jsonIntTruncated(answer, "totalBytes");
    const auto free = jsonIntTruncated(answer, "freeBytes");
    // The total must be at least 1 before it serves as the upper bound below: with a total of 100,
    // a free figure of 130 becomes 100 and -5 becomes 0.
    if (!total || !free || *total < 1)
        return std::nullopt;
    return PhoneStorageUsage{std::clamp<qint64>(*free, 0, *total)};
}

QCoro::Task<std::optional<PhoneStorageUsage>> ChannelPhoneStorageUsageProvider::loadPhoneStorageUsage()
{
    Json answer;
    try {
        auto call = m_channel.invoke(QStringLiteral("storageInfo"), Json::object());
        answer = co_await call;
    } catch (const PlatformChannelError &) {
        co_return std::nullopt;
    } catch (const MissingChannelHandlerError &) {
        co_return std::nullopt;
    }
    if (answer.is_null())
        co_return std::nullopt;
    co_return PhoneStorageUsage::fromStorageInfo(answer);
}

} // namespace quintrel
