/*
 * Lists the channels of a session that hold readings, with their count and value range, and
 * answers what a mapping makes of them. describeImportChannels builds the list once from the
 * session; the queries then work on that list alone, without going back to the samples. Whether a
 * source exists therefore means whether it is listed here, and ImportChannelMapping::plan is given
 * that same test, so both sides agree on which decisions take effect.
 */
#include "quintrel_core/features/session_import/domain/import_channel_inventory.h"

#include "quintrel_core/features/session_import/domain/import_sample_fields.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <algorithm>

namespace quintrel {

namespace {
struct Range {
    int count = 0;
    double min = 0;
    double max = 0;
    void add(double v)
    {
        // The first value sets both ends, so the initial zeros never count as readings: -3 then -1
        // gives -3 to -1, not -3 to 0.
        if (count == 0) {
            min = max = v;
        } else {
            if (v < min)
                min = v;
            if (v > max)
                max = v;
        }
        ++count;
    }
};
} // namespace

std::optional<ImportBindableChannel> ImportChannelInventory::channelFor(const ImportChannelSourceRef &source) const
{
    for (const auto &channel : channels) {
        if (channel.source == source)
            return channel;
    }
    return std::nullopt;
}

bool ImportChannelInventory::has(const ImportChannelSourceRef &source) const
{
    return std::any_of(channels.begin(), channels.end(),
                       [&](const ImportBindableChannel &channel) { return channel.source == source; });
}

QList<ImportBindableChannel> ImportChannelInventory::extraChannels() const
{
    QList<ImportBindableChannel> extras;
    for (const auto &channel : channels) {
        if (asExtraRef(channel.source))
            extras.append(channel);
    }
    return extras;
}

std::optional<ImportChannelSourceRef> ImportChannelInventory::effectiveSourceFor(ImportChannelTarget target,
                                                                                 const ImportChannelMapping &mapping) const
{
    // A decision is final. If it says "not mapped" or names a source this session lacks, the
    // target gets nothing and does not fall back to its own data.
    if (mapping.hasDecisionFor(target)) {
        const auto source = mapping.sourceFor(target);
        if (source && has(*source))
            return source;
        return std::nullopt;
    }
    const ImportChannelSourceRef own = ImportCanonicalChannelRef{target};
    // An automatic target loses its own data as soon as another target's decision names it, so one
    // canonical channel does not feed both.
    for (const auto &[other, source] : mapping.decisions()) {
        if (other != target && source == own)
            return std::nullopt;
    }
    return has(own) ? std::optional<ImportChannelSourceRef>(own) : std::nullopt;
}

ImportMappingPlan ImportChannelInventory::plan(const ImportChannelMapping &mapping) const
{
    return mapping.plan([this](const QString &slug) { return has(ImportExtraChannelRef{slug}); },
                        [this](ImportChannelTarget t) { return has(ImportCanonicalChannelRef{t}); });
}

// Counts the extras no assignment consumes, plus the displaced targets, whose own data counts as
// an extra channel. With 60 extras, 2 of them consumed, and 1 displaced target the count is 1 + 58
// = 59.
int ImportChannelInventory::extraChannelCountBeforeCap(const ImportChannelMapping &mapping) const
{
    const ImportMappingPlan p = plan(mapping);
    int count = int(p.displacedTargets.size());
    for (const auto &channel : channels) {
        const auto *extra = asExtraRef(channel.source);
        if (extra && !p.consumedExtraIds.contains(extra->id))
            ++count;
    }
    return count;
}

int ImportChannelInventory::effectiveExtraChannelCount(const ImportChannelMapping &mapping) const
{
    return std::min(extraChannelCountBeforeCap(mapping), kMaxExtraChannels);
}

// Complements effectiveExtraChannelCount: a count of 70 before the cap gives 64 carried and 6
// dropped, while 59 gives 59 and 0.
int ImportChannelInventory::droppedExtraChannelCount(const ImportChannelMapping &mapping) const
{
    return std::max(extraChannelCountBeforeCap(mapping) - kMaxExtraChannels, 0);
}

ImportChannelInventory describeImportChannels(const ParsedImportSession &session)
{
    QList<ImportBindableChannel> channels;
    for (ImportChannelTarget target : allImportChannelTargets()) {
        const auto &info = importChannelTargetInfo(target);
        Range range;
        // Some targets live as fields of each sample, the others as separate series; both end up
        // in the same range summary.
        if (info.isSampleField) {
            forEachSampleFieldValue(session.samples, target, [&range](qsizetype, double v) { range.add(v); });
        } else if (const auto *series = session.canonicalSeriesFor(importChannelTargetId(target))) {
            for (double v : series->values)
                range.add(v);
        }
        // A target without a single reading is not listed, which makes has() false for it and
        // keeps it from being mapped.
        if (range.count > 0)
            channels.append({ImportCanonicalChannelRef{target}, info.unit, range.count, range.min, range.max,
                             channelSourceLabel(session.channelSourceLabels, importChannelTargetId(target))});
    }
    for (const auto &extra : session.extraChannels) {
        if (extra.values.isEmpty())
            continue;
        Range range;
        for (double v : extra.values)
            range.add(v);
        // Extras are keyed by the slug of their id, so a reference must carry the slug to match in
        // has() or channelFor().
        channels.append({ImportExtraChannelRef{ParsedImportExtraChannel::slugify(extra.id)}, extra.unit,
                         range.count, range.min, range.max, std::nullopt});
    }
    return ImportChannelInventory{std::move(channels)};
}

} // namespace quintrel
