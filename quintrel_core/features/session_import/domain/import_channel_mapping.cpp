/*
 * Stores the source chosen for each target and resolves those choices against the data that
 * exists. Three states must be kept apart: no entry means automatic, an entry without a source
 * means not mapped, and an entry with a source means assigned. The with... methods return an
 * altered copy, and plan() turns the decisions into assignments, consumed sources and displaced
 * targets.
 */
#include "quintrel_core/features/session_import/domain/import_channel_mapping.h"

namespace quintrel {

QString importChannelSourceDebugId(const ImportChannelSourceRef &source)
{
    if (const auto *extra = asExtraRef(source))
        return QStringLiteral("extra:") + extra->id;
    // A reference that is not an extra is taken to be canonical, so the pointer is used without a
    // check.
    return QStringLiteral("field:") + importChannelTargetId(asCanonicalRef(source)->target);
}

const ImportChannelMapping &ImportChannelMapping::empty()
{
    static const ImportChannelMapping mapping;
    return mapping;
}

namespace {
// The result points into the list passed in and holds only until that list changes. Null means
// automatic, which differs from a decision found without a source.
const ImportChannelMapping::Decision *findDecision(const QList<ImportChannelMapping::Decision> &decisions,
                                                   ImportChannelTarget target)
{
    for (const auto &decision : decisions) {
        if (decision.first == target)
            return &decision;
    }
    return nullptr;
}
} // namespace

// Automatic and "not mapped" both come back as none; hasDecisionFor tells them apart.
std::optional<ImportChannelSourceRef> ImportChannelMapping::sourceFor(ImportChannelTarget target) const
{
    const Decision *d = findDecision(m_decisions, target);
    return d ? d->second : std::nullopt;
}

bool ImportChannelMapping::hasDecisionFor(ImportChannelTarget target) const
{
    return findDecision(m_decisions, target) != nullptr;
}

ImportChannelMapping ImportChannelMapping::withAssignment(ImportChannelTarget target,
                                                          std::optional<ImportChannelSourceRef> source) const
{
    ImportChannelMapping copy = *this;
    // Replacing in place keeps the entry's position and avoids a second entry for the target,
    // which findDecision would never reach.
    for (auto &decision : copy.m_decisions) {
        if (decision.first == target) {
            decision.second = std::move(source);
            return copy;
        }
    }
    copy.m_decisions.append({target, std::move(source)});
    return copy;
}

ImportChannelMapping ImportChannelMapping::withExclusiveAssignment(ImportChannelTarget target,
                                                                   std::optional<ImportChannelSourceRef> source) const
{
    ImportChannelMapping copy = withAssignment(target, source);
    // Must return before the loop: sourceFor gives none for automatic targets too, so comparing
    // with an empty source would match them and turn each into "not mapped".
    if (!source)
        return copy;
    for (ImportChannelTarget other : allImportChannelTargets()) {
        // The loser gets an explicit "not mapped" instead of having its entry removed, which would
        // make it automatic and could bring its own data back.
        if (other != target && copy.sourceFor(other) == source)
            copy = copy.withAssignment(other, std::nullopt);
    }
    return copy;
}

ImportChannelMapping ImportChannelMapping::withAutomaticSource(ImportChannelTarget target) const
{
    ImportChannelMapping copy = withoutDecisionFor(target);
    const ImportChannelSourceRef own = ImportCanonicalChannelRef{target};
    for (ImportChannelTarget other : allImportChannelTargets()) {
        // Another target still naming this one's data would keep the automatic target empty in
        // effectiveSourceFor, so that claim is cleared.
        if (other != target && copy.sourceFor(other) == own)
            copy = copy.withAssignment(other, std::nullopt);
    }
    return copy;
}

ImportChannelMapping ImportChannelMapping::withoutDecisionFor(ImportChannelTarget target) const
{
    ImportChannelMapping copy = *this;
    copy.m_decisions.removeIf([target](const Decision &d) { return d.first == target; });
    return copy;
}

QString ImportChannelMapping::debugDescription() const
{
    if (m_decisions.isEmpty())
        return QStringLiteral("auto");
    QStringList parts;
    // Parts follow target order, not the order in which decisions were made, so equal choices
    // print alike. The form is "a=extra:b,c=none".
    for (ImportChannelTarget target : allImportChannelTargets()) {
        if (const Decision *d = findDecision(m_decisions, target))
            parts.append(importChannelTargetId(target) + QLatin1Char('=')
                         + (d->second ? importChannelSourceDebugId(*d->second) : QStringLiteral("none")));
    }
    return parts.join(QLatin1Char(','));
}

ImportMappingPlan ImportChannelMapping::plan(const ExtraExists &extraExists,
                                             const TargetDataExists &targetDataExists) const
{
    ImportMappingPlan plan;
    // First pass: decisions whose source exists become assignments. An extra used by two targets
    // is assigned twice but stands once in the consumed set.
    for (ImportChannelTarget target : allImportChannelTargets()) {
        const Decision *d = findDecision(m_decisions, target);
        if (!d || !d->second)
            continue;
        const ImportChannelSourceRef &source = *d->second;
        if (const auto *extra = asExtraRef(source)) {
            if (extraExists(extra->id)) {
                plan.consumedExtraIds.insert(extra->id);
                plan.assignments.append({target, source});
            }
        } else if (targetDataExists(asCanonicalRef(source)->target)) {
            plan.consumedCanonicalTargets.insert(int(asCanonicalRef(source)->target));
            plan.assignments.append({target, source});
        }
    }
    // Needs the complete consumed set, since a later target may take an earlier one's data. If A
    // is decided to read an extra and B takes A's data, A is not displaced; if nobody takes it, A
    // is. Automatic targets are never displaced.
    for (ImportChannelTarget target : allImportChannelTargets()) {
        if (hasDecisionFor(target) && !plan.consumesTarget(target) && targetDataExists(target))
            plan.displacedTargets.append(target);
    }
    return plan;
}

} // namespace quintrel
