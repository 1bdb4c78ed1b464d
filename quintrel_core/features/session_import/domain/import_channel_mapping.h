#pragma once

#include "quintrel_core/features/session_import/domain/import_channel_source_ref.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <utility>

namespace quintrel {

// The resolution of a mapping against the sources that exist; built on demand, never stored.
struct ImportMappingPlan {
    QList<std::pair<ImportChannelTarget, ImportChannelSourceRef>> assignments; // target order
    QSet<QString> consumedExtraIds;
    QSet<int> consumedCanonicalTargets; // target indexes
    QList<ImportChannelTarget> displacedTargets;

    bool consumesTarget(ImportChannelTarget t) const { return consumedCanonicalTargets.contains(int(t)); }
};

// The user's choice of source per target. A target without a decision is automatic; a
// decision without a source means "not mapped". Values are replaced, never changed.
class ImportChannelMapping {
public:
    using Decision = std::pair<ImportChannelTarget, std::optional<ImportChannelSourceRef>>;

    ImportChannelMapping() = default;
    explicit ImportChannelMapping(QList<Decision> decisions) : m_decisions(std::move(decisions)) {}
    static const ImportChannelMapping &empty();

    const QList<Decision> &decisions() const { return m_decisions; }
    bool isEmpty() const { return m_decisions.isEmpty(); }
    bool hasDecisionFor(ImportChannelTarget target) const;
    // The decided source; none when not mapped or automatic.
    std::optional<ImportChannelSourceRef> sourceFor(ImportChannelTarget target) const;
    ImportChannelMapping withAssignment(ImportChannelTarget target, std::optional<ImportChannelSourceRef> source) const;
    // Also takes the source away from every other target that had it.
    ImportChannelMapping withExclusiveAssignment(ImportChannelTarget target,
                                                 std::optional<ImportChannelSourceRef> source) const;
    // Back to automatic; a target that had taken this target's own data loses it.
    ImportChannelMapping withAutomaticSource(ImportChannelTarget target) const;
    ImportChannelMapping withoutDecisionFor(ImportChannelTarget target) const;
    QString debugDescription() const;

    using ExtraExists = std::function<bool(const QString &slug)>;
    using TargetDataExists = std::function<bool(ImportChannelTarget)>;
    ImportMappingPlan plan(const ExtraExists &extraExists, const TargetDataExists &targetDataExists) const;

    bool operator==(const ImportChannelMapping &) const = default;

private:
    QList<Decision> m_decisions; // in insertion order
};

} // namespace quintrel
