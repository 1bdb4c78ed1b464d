/*
 * Builds the session that results from a channel mapping and counts in advance the readings that
 * mapping would reject. The input's sample fields and canonical series are first gathered into one
 * map by target, so the plan can assign either kind or an extra channel to a target in the same
 * way. Resolved series then split again: sample fields are merged into the sample rows by time,
 * the others become canonical series. Data pushed out of its target is kept as an extra channel,
 * subject to a cap. The counting path repeats the conversion and range rules of the building path,
 * so the two must change together.
 */
#include "quintrel_core/features/session_import/domain/import_channel_mapping_apply.h"

#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/import_sample_fields.h"
#include "quintrel_core/features/session_import/domain/sample_finalization.h"
#include "quintrel_core/features/obd/domain/canonical_vehicle_channel.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QHash>

#include <array>
#include <map>

namespace quintrel {

namespace {

struct Series {
    QList<qint64> elapsedMs;
    QList<double> values;
    bool isEmpty() const { return values.isEmpty(); }
};

struct UnitConverter {
    CanUnitConversion conversion = CanUnitConversion::none;
    double operator()(double v) const { return applyCanUnitConversion(conversion, v); }
};

// Coolant is settled here by spelling; other targets ask suggestConversionFor, and those without a
// vehicle channel, such as massAirFlow, keep their numbers unchanged.
UnitConverter unitConverterFor(ImportChannelTarget target, const QString &unit)
{
    if (target == ImportChannelTarget::coolant) {
        QString letters;
        for (QChar c : unit.toLower()) {
            // Dropping everything except a to z lets "°F", "deg F" and "Fahrenheit" reduce to "f",
            // "degf" and "fahrenheit".
            if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                letters.append(c);
        }
        const bool fahrenheit = letters == QLatin1String("f") || letters == QLatin1String("degf")
            || letters == QLatin1String("fahrenheit");
        return {fahrenheit ? CanUnitConversion::fahrenheitToCelsius : CanUnitConversion::none};
    }
    const auto &info = importChannelTargetInfo(target);
    if (!info.vehicleChannel)
        return {};
    const CanUnitConversion conversion = suggestConversionFor(*info.vehicleChannel, unit);
    // The converter is applied to a bare value with no full scale to go with it, so conversions
    // that require one are treated as no conversion.
    if (requiresFullScale(conversion))
        return {};
    return {conversion};
}

// Collects the data each target already has: non-sample targets from the stored canonical series,
// sample fields from the rows that carry a value. A target without readings has no entry, which
// lets callers take presence in the map as "has data".
std::map<ImportChannelTarget, Series> extractCanonicalSeries(const ParsedImportSession &session)
{
    std::map<ImportChannelTarget, Series> out;
    for (ImportChannelTarget target : allImportChannelTargets()) {
        if (importChannelTargetInfo(target).isSampleField)
            continue;
        if (const auto *series = session.canonicalSeriesFor(importChannelTargetId(target))) {
            // Times and values are paired by index, so a longer list is cut to the shorter one.
            const qsizetype n = std::min(series->elapsedMs.size(), series->values.size());
            out[target] = {series->elapsedMs.first(n), series->values.first(n)};
        }
    }
    // The bound relies on rpm to coolant being the first seven enumerators and the ones flagged
    // isSampleField. ObdValues has the same size and is indexed the same way, so a further sample
    // field means changing all of these.
    for (int i = 0; i < 7; ++i) {
        const auto target = static_cast<ImportChannelTarget>(i);
        forEachSampleFieldValue(session.samples, target, [&](qsizetype k, double v) {
            Series &series = out[target];
            series.elapsedMs.append(session.samples.elapsedMs(k));
            series.values.append(v);
        });
    }
    // A stored series can be present yet hold no pairs; it has to go, or the plan would count its
    // target as available.
    std::erase_if(out, [](const auto &entry) { return entry.second.isEmpty(); });
    return out;
}

// The values point into session.extraChannels, so the session must outlive the map and its list
// must not change meanwhile. When two non-empty extras share a slug, the later one replaces the
// earlier.
QHash<QString, const ParsedImportExtraChannel *> nonEmptyExtrasById(const ParsedImportSession &session)
{
    QHash<QString, const ParsedImportExtraChannel *> out;
    for (const auto &extra : session.extraChannels) {
        if (!extra.values.isEmpty())
            out.insert(ParsedImportExtraChannel::slugify(extra.id), &extra);
    }
    return out;
}

// Conversion comes before any range check, because the plausible ranges are expressed in the
// target's unit.
Series seriesFromExtra(const ParsedImportExtraChannel &channel, ImportChannelTarget target)
{
    const UnitConverter convert = unitConverterFor(target, channel.unit);
    if (convert.conversion != CanUnitConversion::none) {
        AppLog::of(QStringLiteral("session_import"))
            .debug(QStringLiteral("Converted a mapped channel to its target's unit"),
                   Json{{"target", importChannelTargetId(target)},
                        {"unit", channel.unit},
                        {"conversion", canUnitConversionId(convert.conversion)}});
    }
    const qsizetype n = std::min(channel.elapsedMs.size(), channel.values.size());
    Series series;
    series.elapsedMs = channel.elapsedMs.first(n);
    series.values.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        series.values.append(convert(channel.values[i]));
    return series;
}

// Sample fields pass through unfiltered and uncounted; mappedReadingsOutOfRange skips the same
// targets, which keeps both totals equal. The count is added to outOfRange, so one variable can
// gather the sum over several targets.
Series plausibleFor(ImportChannelTarget target, const Series &series, qint64 &outOfRange)
{
    if (importChannelTargetInfo(target).isSampleField)
        return series;
    PlausibleReadings kept = filterToPlausibleRange(target, series.elapsedMs, series.values);
    outOfRange += kept.rejected;
    return {std::move(kept.elapsedMs), std::move(kept.values)};
}

using ObdValues = std::array<std::optional<double>, 7>;

// Replaces the whole OBD block of a sample: a field without a value in the array ends up empty
// instead of keeping the old reading.
ParsedImportSample withMappedObd(const ParsedImportSample &sample, const ObdValues &values)
{
    ParsedImportSample::ObdValues obd;
    auto rounded = [](const std::optional<double> &v) { return v ? roundToInt(*v) : std::nullopt; };
    obd.rpm = rounded(values[int(ImportChannelTarget::rpm)]);
    obd.throttlePlate = values[int(ImportChannelTarget::throttlePlate)];
    obd.acceleratorPedal = values[int(ImportChannelTarget::acceleratorPedal)];
    obd.brake = values[int(ImportChannelTarget::brake)];
    obd.engineLoad = values[int(ImportChannelTarget::engineLoad)];
    obd.gear = gearFrom(values[int(ImportChannelTarget::gear)]);
    obd.coolant = rounded(values[int(ImportChannelTarget::coolant)]);
    return sample.withObdChannels(obd);
}

// Merges the fields by exact time. For samples at 0 and 100 and an rpm series at 0 and 50, the row
// at 0 gets its rpm, the row at 100 gets empty OBD fields, and a new row is made for 50.
ImportSampleColumns rebuildSamples(const ImportSampleColumns &samples,
                                   const QList<std::pair<ImportChannelTarget, const Series *>> &fields)
{
    // Maps a time to its position in byTime, which keeps the order in which times were first met,
    // so the result doesn't depend on hash order.
    QHash<qint64, qsizetype> index;
    QList<std::pair<qint64, ObdValues>> byTime;
    for (const auto &[target, series] : fields) {
        for (qsizetype i = 0; i < series->values.size(); ++i) {
            const qint64 t = series->elapsedMs[i];
            auto it = index.constFind(t);
            if (it == index.constEnd()) {
                it = index.insert(t, byTime.size());
                byTime.append({t, ObdValues{}});
            }
            // If a series repeats a time, its last value wins.
            byTime[it.value()].second[int(target)] = series->values[i];
        }
    }
    ImportSampleColumns out;
    out.reserve(samples.size());
    QSet<qint64> seen;
    for (const auto &sample : samples) {
        seen.insert(sample.elapsedMs);
        const auto it = index.constFind(sample.elapsedMs);
        out.append(withMappedObd(sample, it == index.constEnd() ? ObdValues{} : byTime[it.value()].second));
    }
    for (const auto &[t, values] : byTime) {
        if (seen.contains(t))
            continue;
        ParsedImportSample fresh;
        fresh.elapsedMs = t;
        out.append(withMappedObd(fresh, values));
    }
    // An equal size means no row was added, so the input order still holds. Otherwise the new rows
    // sit behind the existing ones regardless of time, and the list goes through finalizeSamples.
    if (out.size() == samples.size())
        return out;
    return finalizeSamples(std::move(out));
}

} // namespace

// Appends time and value together so the pairs stay aligned. For heartRate, allowed from 25 to
// 250, times 0, 10, 20 with values 20, 300, 60 leave only 60 at time 20 and a rejected count of 2.
PlausibleReadings filterToPlausibleRange(ImportChannelTarget target, const QList<qint64> &elapsedMs,
                                         const QList<double> &values)
{
    PlausibleReadings out;
    const qsizetype n = std::min(elapsedMs.size(), values.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (isPlausibleForTarget(target, values[i])) {
            out.elapsedMs.append(elapsedMs[i]);
            out.values.append(values[i]);
        } else {
            ++out.rejected;
        }
    }
    return out;
}

// The input session is only read; a non-empty mapping gives a new object. The session pointer is
// dereferenced in that case and must not be null.
ParsedImportSessionPtr applyImportChannelMapping(const ParsedImportSessionPtr &session,
                                                 const ImportChannelMapping &mapping)
{
    if (mapping.isEmpty())
        return session;
    const ParsedImportSession &in = *session;
    const auto canonical = extractCanonicalSeries(in);
    const auto extras = nonEmptyExtrasById(in);
    // The two predicates tell the plan which sources hold data. The lookups further down,
    // extras.value() and canonical.at(), are used without a check and so depend on the plan naming
    // only sources accepted here.
    const ImportMappingPlan plan = mapping.plan([&](const QString &slug) { return extras.contains(slug); },
                                                [&](ImportChannelTarget t) { return canonical.count(t) > 0; });

    qint64 outOfRange = 0;
    std::map<ImportChannelTarget, Series> resolved;
    QSet<int> ownData; // targets whose resolved series is their own extracted data
    for (const auto &[target, source] : plan.assignments) {
        // Three kinds of source: an extra channel is converted and then range-checked, a target's
        // own data is taken as it is, and another target's data is range-checked against the new
        // target but keeps its numbers.
        if (const auto *extra = asExtraRef(source)) {
            resolved[target] = plausibleFor(target, seriesFromExtra(*extras.value(extra->id), target), outOfRange);
        } else if (const ImportChannelTarget from = asCanonicalRef(source)->target; from == target) {
            resolved[target] = canonical.at(target);
            ownData.insert(int(target));
        } else {
            resolved[target] = plausibleFor(target, canonical.at(from), outOfRange);
        }
    }
    // Targets the mapping says nothing about keep their own data, unless the plan uses it
    // elsewhere. A target with a decision but no assignment stays out of resolved and is therefore
    // empty in the result.
    for (ImportChannelTarget target : allImportChannelTargets()) {
        if (mapping.hasDecisionFor(target) || plan.consumesTarget(target))
            continue;
        const auto it = canonical.find(target);
        if (it != canonical.end() && !it->second.isEmpty()) {
            resolved[target] = it->second;
            ownData.insert(int(target));
        }
    }

    QList<ParsedImportExtraChannel> keptExtras;
    // Slugs of the kept extras, needed below so that a displaced channel doesn't take a name
    // already in use.
    QSet<QString> usedIds;
    for (const auto &extra : in.extraChannels) {
        const QString slug = ParsedImportExtraChannel::slugify(extra.id);
        if (extra.values.isEmpty() || plan.consumedExtraIds.contains(slug))
            continue;
        keptExtras.append(extra);
        usedIds.insert(slug);
    }
    // Original data of targets that the plan displaced survives as extra channels named after the
    // target.
    QList<ParsedImportExtraChannel> displaced;
    for (ImportChannelTarget target : plan.displacedTargets) {
        const QString base = importChannelTargetId(target);
        QString name = base;
        // If "rpm" and "rpm_2" are taken, the loop stops at "rpm_3".
        for (int n = 2; usedIds.contains(name); ++n)
            name = base + QLatin1Char('_') + QString::number(n);
        usedIds.insert(name);
        const Series &series = canonical.at(target);
        displaced.append(ParsedImportExtraChannel::timeOrdered(name, series.elapsedMs,
                                                               importChannelTargetInfo(target).unit, series.values));
    }

    // Built field by field: whatever is not assigned here or below has its default value in the
    // result, so a new session field needs its own line.
    auto result = std::make_shared<ParsedImportSession>();
    result->sourceApp = in.sourceApp;
    result->metadata = in.metadata;
    result->lapBoundariesMs = in.lapBoundariesMs;
    result->warnings = in.warnings;
    if (outOfRange > 0)
        result->warnings.append(ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, outOfRange));
    const qsizetype total = keptExtras.size() + displaced.size();
    if (total > ImportChannelInventory::kMaxExtraChannels) {
        // Displaced channels take precedence over kept extras. If the cap were 10, with 8 extras
        // and 4 displaced channels, the first 6 extras and all 4 displaced would stay and 2 be
        // reported as dropped. The lower bound of 0 covers more displaced channels than the cap
        // allows.
        const qsizetype keepExtras = std::min<qsizetype>(
            std::max<qsizetype>(ImportChannelInventory::kMaxExtraChannels - displaced.size(), 0), keptExtras.size());
        const qsizetype keepDisplaced = std::min<qsizetype>(displaced.size(), ImportChannelInventory::kMaxExtraChannels);
        result->extraChannels = keptExtras.first(keepExtras) + displaced.first(keepDisplaced);
        result->warnings.append(ImportWarning::counted(ImportWarningKind::extraChannelsDropped,
                                                       total - result->extraChannels.size()));
    } else {
        result->extraChannels = keptExtras + displaced;
    }

    // Holds pointers into resolved, which must stay alive and unchanged until rebuildSamples has
    // run.
    QList<std::pair<ImportChannelTarget, const Series *>> sampleFields;
    for (const auto &[target, series] : resolved) {
        const auto &info = importChannelTargetInfo(target);
        if (info.isSampleField) {
            sampleFields.append({target, &series});
            continue;
        }
        // Range filtering may have removed every reading; such a target gets no canonical series
        // at all.
        if (series.isEmpty())
            continue;
        const QString id = importChannelTargetId(target);
        const ParsedImportExtraChannel *own = in.canonicalSeriesFor(id);
        // Own data is copied as the original channel object, not rebuilt from the extracted pairs.
        // Checking ownData matters because a target filled from another source can still have an
        // original series in the input.
        if (own && ownData.contains(int(target)))
            result->canonicalSeries.append(*own);
        else
            result->canonicalSeries.append(
                ParsedImportExtraChannel::timeOrdered(id, series.elapsedMs, info.unit, series.values));
    }
    // Runs even without sample fields, because the rows must then lose their old OBD values.
    result->samples = rebuildSamples(in.samples, sampleFields);
    return result;
}

// Counts what applyImportChannelMapping would reject, under the same rules: sample fields and a
// target's own data are left out, and extras are converted before the test.
ImportOutOfRangeCounts mappedReadingsOutOfRange(const ParsedImportSession &session,
                                                const ImportChannelInventory &inventory,
                                                const ImportChannelMapping &mapping)
{
    ImportOutOfRangeCounts counts;
    if (mapping.isEmpty())
        return counts;
    const ImportMappingPlan plan = inventory.plan(mapping);
    const auto extras = nonEmptyExtrasById(session);
    for (const auto &[target, source] : plan.assignments) {
        if (importChannelTargetInfo(target).isSampleField)
            continue;
        qint64 n = 0;
        if (const auto *extra = asExtraRef(source)) {
            if (const auto *channel = extras.value(extra->id)) {
                const UnitConverter convert = unitConverterFor(target, channel->unit);
                const qsizetype len = std::min(channel->elapsedMs.size(), channel->values.size());
                for (qsizetype i = 0; i < len; ++i)
                    n += isPlausibleForTarget(target, convert(channel->values[i])) ? 0 : 1;
            }
        } else if (const ImportChannelTarget from = asCanonicalRef(source)->target; from != target) {
            // The source's readings live either on the samples or in a stored series, so each kind
            // is read from its own place without first extracting them all.
            if (importChannelTargetInfo(from).isSampleField) {
                // A copy: clang before 16 lets no lambda capture a structured binding.
                const ImportChannelTarget to = target;
                forEachSampleFieldValue(session.samples, from, [&n, to](qsizetype, double v) {
                    n += isPlausibleForTarget(to, v) ? 0 : 1;
                });
            } else if (const auto *series = session.canonicalSeriesFor(importChannelTargetId(from))) {
                const qsizetype len = std::min(series->elapsedMs.size(), series->values.size());
                for (qsizetype i = 0; i < len; ++i)
                    n += isPlausibleForTarget(target, series->values[i]) ? 0 : 1;
            }
        }
        // Targets without a rejected reading are left out of the list.
        if (n > 0)
            counts.append({target, n});
    }
    return counts;
}

// Gives the two warnings that applying the mapping can add, in the same order: the rejected
// readings summed over the targets, then the dropped extra channels.
QList<ImportWarning> previewImportChannelMappingWarnings(const ImportChannelInventory &inventory,
                                                         const ImportChannelMapping &mapping,
                                                         const ImportOutOfRangeCounts &outOfRange)
{
    QList<ImportWarning> warnings;
    if (mapping.isEmpty())
        return warnings;
    qint64 total = 0;
    for (const auto &[target, n] : outOfRange)
        total += n;
    const int dropped = inventory.droppedExtraChannelCount(mapping);
    if (total > 0)
        warnings.append(ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, total));
    if (dropped > 0)
        warnings.append(ImportWarning::counted(ImportWarningKind::extraChannelsDropped, dropped));
    return warnings;
}

} // namespace quintrel
