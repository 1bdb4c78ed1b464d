#pragma once

#include "quintrel_core/features/session_import/domain/import_channel_source_ref.h"

#include <QtCore/QList>

#include <optional>
#include <utility>

namespace quintrel {

// The user's choice of source per target. A target without a decision is automatic; a
// decision without a source means "not mapped". Values are replaced, never changed.
class ImportChannelMapping {
public:
    using Decision = std::pair<ImportChannelTarget, std::optional<ImportChannelSourceRef>>;

    ImportChannelMapping() = default;
    explicit ImportChannelMapping(QList<Decision> decisions) : m_decisions(std::move(decisions)) {}

    const QList<Decision> &decisions() const { return m_decisions; }
    bool isEmpty() const { return m_decisions.isEmpty(); }
    bool hasDecisionFor(ImportChannelTarget target) const;
    // The decided source; none when not mapped or automatic.
    std::optional<ImportChannelSourceRef> sourceFor(ImportChannelTarget target) const;
    ImportChannelMapping withAssignment(ImportChannelTarget target, std::optional<ImportChannelSourceRef> source) const;

    bool operator==(const ImportChannelMapping &) const = default;

private:
    QList<Decision> m_decisions; // in insertion order
};

} // namespace quintrel
