#include "quintrel_core/features/session_import/domain/import_channel_inventory.h"

namespace quintrel {

std::optional<ImportBindableChannel> ImportChannelInventory::channelFor(const ImportChannelSourceRef &source) const
{
    for (const ImportBindableChannel &channel : channels) {
        if (channel.source == source)
            return channel;
    }
    return std::nullopt;
}

std::optional<ImportChannelSourceRef> ImportChannelInventory::effectiveSourceFor(
    ImportChannelTarget target, const ImportChannelMapping &mapping) const
{
    if (mapping.hasDecisionFor(target)) {
        const std::optional<ImportChannelSourceRef> decided = mapping.sourceFor(target);
        if (decided && channelFor(*decided))
            return decided;
        return std::nullopt;
    }
    const ImportChannelSourceRef own = ImportCanonicalChannelRef{target};
    for (const auto &[other, source] : mapping.decisions()) {
        if (other != target && source == own)
            return std::nullopt;
    }
    if (channelFor(own))
        return own;
    return std::nullopt;
}

} // namespace quintrel
