/*
 * Recognises and imports exports made of a sample log and an optional lap summary, telling the two
 * apart by file name. Detection turns the mix of names into a confidence, looking inside a file
 * only when it stands alone and no name matched. Parsing picks one log and at most one summary,
 * lets parseRaceRenderStyleLog do the reading, and moves its result into the session.
 */
#include "quintrel_core/features/session_import/domain/parsers/harrys_lap_timer_parser.h"

#include "quintrel_core/features/session_import/domain/parsers/race_render_style_log.h"

namespace quintrel {

namespace {
bool isSampleLogName(const QString &lowerName)
{
    return lowerName.contains(QLatin1String("laptimergpsrecdb"));
}
bool isSummaryName(const QString &lowerName)
{
    // The two markers don't contain each other, but a name can hold both; such a file counts as
    // the sample log only.
    return lowerName.contains(QLatin1String("laptimerdb")) && !isSampleLogName(lowerName);
}
} // namespace

ParserDetection HarrysLapTimerParser::detect(const QList<ImportSourceFile> &files) const
{
    bool sampleLog = false;
    bool summary = false;
    for (const auto &file : files) {
        const QString name = file.normalizedName();
        sampleLog = sampleLog || isSampleLogName(name);
        summary = summary || isSummaryName(name);
    }
    if (sampleLog && summary)
        return {0.95, QStringLiteral("Harry's LapTimer file pair")};
    if (sampleLog)
        return {0.85, QStringLiteral("Harry's LapTimer sample log")};
    if (summary)
        return {0.3, QStringLiteral("Harry's LapTimer summary only")};
    // Reached only when no name matched, so a renamed single export can still be claimed by its
    // text, at a lower confidence than a named log.
    if (files.size() == 1 && files.first().text.contains(QLatin1String("laptimer"), Qt::CaseInsensitive))
        return {0.5, QStringLiteral("Harry's LapTimer content signature")};
    return ParserDetection::none();
}

ParsedImportSession HarrysLapTimerParser::parse(const QList<ImportSourceFile> &files) const
{
    if (files.isEmpty())
        throw ImportParseException(QStringLiteral("Harry's LapTimer: no file provided"));
    qsizetype logIndex = -1;
    for (qsizetype i = 0; i < files.size() && logIndex < 0; ++i) {
        if (isSampleLogName(files[i].normalizedName()))
            logIndex = i;
    }
    // Fallback for a log under another name: the first file not named like a summary is taken. A
    // lone summary is passed over here too, and ends in the exception below.
    for (qsizetype i = 0; i < files.size() && logIndex < 0; ++i) {
        if (!files[i].normalizedName().contains(QLatin1String("laptimerdb")))
            logIndex = i;
    }
    if (logIndex < 0)
        throw ImportParseException(QStringLiteral("Harry's LapTimer: no sample log (LapTimerGPSRecDB) provided"));
    qsizetype summaryIndex = -1;
    for (qsizetype i = 0; i < files.size() && summaryIndex < 0; ++i) {
        // The log is excluded by index because its name may also hold the summary marker.
        if (i != logIndex && files[i].normalizedName().contains(QLatin1String("laptimerdb")))
            summaryIndex = i;
    }

    RaceRenderOptions options;
    if (summaryIndex >= 0)
        options.lapSummaryFile = files[summaryIndex];
    RaceRenderParseResult result =
        parseRaceRenderStyleLog(files[logIndex], AssumedSpeedUnit::metresPerSecond, options);

    // Files that are neither the log nor the chosen summary, a second summary included, are
    // reported by name instead of being dropped silently.
    QStringList ignored;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i != logIndex && i != summaryIndex)
            ignored.append(files[i].name);
    }

    ParsedImportSession session;
    session.sourceApp = ImportSourceApp::harrysLapTimer;
    session.samples = std::move(result.samples);
    session.lapBoundariesMs = std::move(result.lapBoundariesMs);
    session.extraChannels = std::move(result.extraChannels);
    session.channelSourceLabels = std::move(result.channelSourceLabels);
    session.metadata.title = result.metadata.title;
    session.metadata.trackName = result.metadata.trackName;
    session.metadata.driverName = result.metadata.driverName;
    session.metadata.vehicleName = result.metadata.vehicleName;
    session.metadata.startedAt = result.metadata.startedAt;
    session.metadata.sourceFiles = QStringList{files[logIndex].name};
    if (summaryIndex >= 0)
        session.metadata.sourceFiles.append(files[summaryIndex].name);
    session.warnings = std::move(result.warnings);
    if (!ignored.isEmpty())
        session.warnings.append({ImportWarningKind::extraFilesIgnored, ignored.size(), ignored.join(QStringLiteral(", "))});
    return session;
}

} // namespace quintrel
