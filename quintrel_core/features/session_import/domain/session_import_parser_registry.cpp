/*
 * Picks a reader for a set of files and runs it. Detection scores the head of each file and sorts
 * the readers by confidence; parsing then tries them in that order on the full texts until one
 * succeeds. A plain refusal moves on to the next reader, while a size or memory failure ends the
 * whole attempt. The reasons for failure are gathered along the way and handed out only when no
 * reader succeeds.
 */
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"

#include "quintrel_core/features/session_import/domain/heart_rate_binding.h"
#include "quintrel_core/features/session_import/domain/parsers/aim_csv_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/gpx_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/harrys_lap_timer_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/nmea_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_v3_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/track_addict_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/vbo_parser.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace quintrel {

SessionImportParserRegistry::SessionImportParserRegistry(QList<std::shared_ptr<const SessionImportParser>> parsers)
    : parsers_(std::move(parsers))
{
}

SessionImportParserRegistry SessionImportParserRegistry::standard()
{
    // Created once and shared by the registries made here, which works because readers hold no
    // state.
    static const QList<std::shared_ptr<const SessionImportParser>> readers{
        std::make_shared<RaceChronoV3Parser>(), std::make_shared<TrackAddictParser>(),
        std::make_shared<HarrysLapTimerParser>(), std::make_shared<GpxParser>(),
        std::make_shared<VboParser>(),          std::make_shared<AimCsvParser>(),
        std::make_shared<NmeaParser>(),
    };
    return SessionImportParserRegistry(readers);
}

QList<ParserMatch> SessionImportParserRegistry::detect(const ImportCandidate &candidate) const
{
    QList<ImportSourceFile> heads;
    for (const auto &file : candidate.files)
        heads.append({file.name, file.head(kDetectionHeadChars)});
    QList<ParserMatch> matches;
    for (const auto &parser : parsers_) {
        const ParserDetection detection = parser->detect(heads);
        // Zero, negative and NaN confidences all mean no match. A NaN let through would also break
        // the ordering the sort below depends on.
        if (std::isnan(detection.confidence) || !(detection.confidence > 0))
            continue;
        matches.append({parser.get(), detection});
    }
    // Stable, so readers of equal confidence keep their registration order.
    std::stable_sort(matches.begin(), matches.end(), [](const ParserMatch &a, const ParserMatch &b) {
        return a.detection.confidence > b.detection.confidence;
    });
    return matches;
}

namespace {

// "notes.csv: no telemetry rows" without the file name, which the user already sees.
QString refusalReason(const ImportParseException &refused, const ImportCandidate &candidate)
{
    const QString &message = refused.message();
    for (const auto &file : candidate.files) {
        const QString prefix = file.name + QStringLiteral(": ");
        if (message.startsWith(prefix))
            return message.mid(prefix.size());
    }
    return message;
}

} // namespace

ParsedImportSessionPtr SessionImportParserRegistry::parseBest(const ImportCandidate &candidate,
                                                              ImportParseRefusal *refusal) const
{
    // The copy shares the texts: emptying its own leaves the caller's as they are.
    return parseBest(ImportCandidate(candidate), refusal);
}

ParsedImportSessionPtr SessionImportParserRegistry::parseBest(ImportCandidate &&candidate,
                                                              ImportParseRefusal *refusal) const
{
    // Checked before detection, so one oversized file rejects the candidate before any reader has
    // seen it.
    for (const auto &file : candidate.files) {
        if (file.textSizeExceeds(kMaxTextChars))
            throw ImportTooLargeError(file.name);
    }
    ImportParseRefusal why;
    const QList<ParserMatch> matches = detect(candidate);
    for (const ParserMatch &match : matches) {
        why.formatsTried.append(importSourceAppLabel(match.parser->source()));
        try {
            // Trying another reader after a refusal relies on the parseHandedOver contract: texts
            // may be emptied only once the reader can no longer refuse.
            auto session = std::make_shared<const ParsedImportSession>(match.parser->parseHandedOver(candidate.files));
            return bindRecognisedHeartRate(session);
        } catch (const ImportTooLargeError &) {
            // Must be caught ahead of its base class, or the handler below would treat it as an
            // ordinary refusal and try the next reader.
            throw;
        } catch (const ImportParseException &refused) {
            // Matches are sorted best first, so the first reason stored is that of the most
            // confident reader.
            if (!why.reason)
                why.reason = refusalReason(refused, candidate);
            continue;
        } catch (const std::bad_alloc &) {
            // Out of memory is this file's size speaking, not the next reader's chance.
            throw ImportTooLargeError(candidate.files.isEmpty() ? QString() : candidate.files.first().name);
        }
    }
    why.anyRecognised = !matches.isEmpty();
    if (!why.anyRecognised) {
        for (const auto &parser : parsers_)
            why.formatsTried.append(importSourceAppLabel(parser->source()));
    }
    // Readers may share a label. The first occurrence stays, which preserves the best-first order.
    why.formatsTried.removeDuplicates();
    // Written only on this path; after a success or an exception the caller's refusal object is
    // unchanged.
    if (refusal)
        *refusal = std::move(why);
    return nullptr;
}

} // namespace quintrel
