/*
 * Recognises a RaceRender-style CSV log and turns it into a session by leaving the row reading to
 * parseRaceRenderStyleLog and moving its result across. Detection works on the text alone: a
 * banner word gives 0.9, the column shape without one gives 0.6. Both parse entry points end in
 * parseHandedOver, which drops the file's text during the read, so parse hands it a list of its
 * own.
 */
#include "quintrel_core/features/session_import/domain/parsers/track_addict_parser.h"

#include "quintrel_core/features/session_import/domain/column_resolver.h"
#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/parsers/race_render_style_log.h"

namespace quintrel {

ParserDetection TrackAddictParser::detect(const QList<ImportSourceFile> &files) const
{
    if (files.size() != 1)
        return ParserDetection::none();
    const QString &text = files.first().text;
    if (text.contains(QLatin1String("racerender"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("trackaddict"), Qt::CaseInsensitive))
        return {0.9, QStringLiteral("RaceRender/TrackAddict banner")};
    QStringList cells;
    // Stops at the first column that is not found. The speed column must state its unit here, so a
    // log with a bare speed column is recognised by its banner only.
    const auto shape = [](const QStringList &cells) {
        ColumnResolver c(cells);
        return c.take(c.contains({"latitude"})) && c.take(c.contains({"longitude"})) && c.take(c.exact({"time"}))
            && c.take(firstColumn({c.contains({"speed", "mph"}), c.contains({"speed", "km/h"}),
                                   c.contains({"speed", "kph"})}));
    };
    for (QStringView line : splitLines(text, 8192)) {
        if (findCsvHeader(line, cells, shape))
            return {0.6, QStringLiteral("TrackAddict column shape")};
    }
    return ParserDetection::none();
}

ParsedImportSession TrackAddictParser::parse(const QList<ImportSourceFile> &files) const
{
    QList<ImportSourceFile> shared = files;
    return parseHandedOver(shared);
}

ParsedImportSession TrackAddictParser::parseHandedOver(QList<ImportSourceFile> &files) const
{
    if (files.isEmpty())
        throw ImportParseException(QStringLiteral("TrackAddict: no file provided"));
    RaceRenderOptions options;
    options.accelYPositiveLeft = true;
    // Captures the list by reference, which holds because the callback is used within the call
    // below, while files is alive.
    options.releaseText = [&files] { files.first().release(); };
    options.rowParts = m_rowParts;
    RaceRenderParseResult result = parseRaceRenderStyleLog(files.first(), AssumedSpeedUnit::mph, options);
    ParsedImportSession session;
    session.sourceApp = ImportSourceApp::trackAddict;
    session.samples = std::move(result.samples);
    session.metadata = std::move(result.metadata);
    session.lapBoundariesMs = std::move(result.lapBoundariesMs);
    session.extraChannels = std::move(result.extraChannels);
    session.warnings = std::move(result.warnings);
    session.channelSourceLabels = std::move(result.channelSourceLabels);
    return session;
}

} // namespace quintrel
