#include "quintrel_core/features/session_import/domain/import_channel_mapping.h"

namespace quintrel {

bool ImportChannelMapping::hasDecisionFor(ImportChannelTarget target) const
{
    for (const Decision &decision : m_decisions) {
        if (decision.first == target)
            return true;
    }
    return false;
}

std::optional<ImportChannelSourceRef> ImportChannelMapping::sourceFor(ImportChannelTarget target) const
{
    for (const Decision &decision : m_decisions) {
        if (decision.first == target)
            return decision.second;
    }
    return std::nullopt;
}

ImportChannelMapping ImportChannelMapping::withAssignment(ImportChannelTarget target,
                                                          std::optional<ImportChannelSourceRef> source) const
{
    QList<Decision> decisions = m_decisions;
    for (Decision &decision : decisions) {
        if (decision.first == target) {
            decision.second = std::move(source);
            return ImportChannelMapping(std::move(decisions));
        }
    }
    decisions.append({target, std::move(source)});
    return ImportChannelMapping(std::move(decisions));
}

} // namespace quintrel
