/*
 * Picks the header columns worth keeping as extra channels once, at construction, then gathers a
 * time and a value for each of them row by row. Every candidate holds its column number and two
 * lists that grow in step, so that entry n of one belongs to entry n of the other. Copies of one
 * collector can each read a stretch of the rows; they are then shifted and joined in order, and
 * build() turns what was gathered into channels. The choice of columns must not differ between
 * copies, as join() pairs candidates by position.
 */
#include "quintrel_core/features/session_import/domain/import_extra_channel_collector.h"

#include "quintrel_core/features/session_import/domain/import_csv.h"

#include <QtCore/QRegularExpression>

namespace quintrel {

namespace {
const QSet<QString> &bookkeepingNames()
{
    static const QSet<QString> names{
        "lap", "laps", "lap_number", "lapnumber", "lap_no", "lap_index", "lapindex", "lap_time", "laptime",
        "time_lap", "timelap", "lap_dist", "lap_distance", "sector", "sectors", "sector_number", "time", "times",
        "timestamp", "time_stamp", "utc", "utc_time", "date", "datetime", "date_time", "elapsed", "elapsed_time",
        "interval", "index", "row", "sample", "sample_number", "sample_index", "count", "gps_update", "gpsupdate",
        "update", "gpsinterpolated", "interpolated", "latitude", "longitude", "lat", "lon", "long", "lng"};
    return names;
}
} // namespace

bool ImportExtraChannelCollector::isBookkeeping(const QString &baseName)
{
    // The match is exact, so the caller passes a name that is already lower case and slugified,
    // without its unit.
    return bookkeepingNames().contains(baseName);
}

QString ImportExtraChannelCollector::unitFromName(const QString &trimmedHeader)
{
    // Only a parenthesis that closes the header counts, with 1 to 8 characters and no nesting:
    // "Speed (km/h)" gives "km/h", while "Speed (km/h) raw" gives nothing.
    static const QRegularExpression finalParenthesis(QStringLiteral("\\(([^()]{1,8})\\)$"));
    const auto match = finalParenthesis.match(trimmedHeader);
    if (!match.hasMatch())
        return QString();
    const QString unit = match.captured(1).trimmed();
    // A number in parentheses is taken as no unit, so "Temp (2)" yields an empty string; "m2"
    // still passes, as one character that is no digit is enough.
    bool onlyDigits = !unit.isEmpty();
    for (QChar c : unit)
        onlyDigits = onlyDigits && c.isDigit();
    return onlyDigits ? QString() : unit;
}

ImportExtraChannelCollector::ImportExtraChannelCollector(const QStringList &header, const QSet<int> &claimed,
                                                         const IncludeColumn &includeColumn, const UnitOf &unitOf)
{
    QSet<QString> taken;
    for (int i = 0; i < header.size(); ++i) {
        if (claimed.contains(i))
            continue;
        const QString trimmed = header[i].trimmed();
        const QString lower = trimmed.toLower();
        if (includeColumn && !includeColumn(i, lower))
            continue;
        // The name is cut at the first bracket of either kind, so that a unit does not hide a
        // bookkeeping column: "time (s)" is tested by what stands before the "(".
        qsizetype cut = lower.size();
        for (qsizetype k = 0; k < lower.size(); ++k) {
            if (lower[k] == QLatin1Char('[') || lower[k] == QLatin1Char('(')) {
                cut = k;
                break;
            }
        }
        const QString base = ParsedImportExtraChannel::slugify(QStringView(lower).first(cut));
        if (base.isEmpty() || isBookkeeping(base) || base.startsWith(QLatin1String("predicted")))
            continue;
        // The id comes from the whole header, brackets included, so two columns that differ only
        // in their unit text can both be kept.
        const QString id = ParsedImportExtraChannel::slugify(lower);
        // The first column with an id wins. A later one with the same id counts as dropped, just
        // like a column beyond the limit, whereas the columns skipped above are not counted.
        if (taken.contains(id) || static_cast<int>(candidates_.size()) >= kMaxChannels) {
            ++dropped_;
            continue;
        }
        taken.insert(id);
        QString unit;
        std::optional<QString> given = unitOf ? unitOf(i) : std::nullopt;
        // An answer from unitOf wins even when it is an empty string; the header is consulted only
        // when there is no answer at all.
        unit = given ? given->trimmed() : unitFromName(trimmed);
        candidates_.push_back({i, id, unit, {}, {}});
    }
}

void ImportExtraChannelCollector::reserve(qsizetype rows)
{
    for (auto &candidate : candidates_) {
        candidate.times.reserve(rows);
        candidate.values.reserve(rows);
    }
}

void ImportExtraChannelCollector::addRow(qint64 elapsedMs, const QStringList &cells)
{
    for (auto &candidate : candidates_) {
        // A cell without a number adds nothing, so channels may differ in length and each needs
        // its own list of times.
        if (const auto value = cellDouble(cells, candidate.column)) {
            candidate.times.append(elapsedMs);
            candidate.values.append(*value);
        }
    }
}

void ImportExtraChannelCollector::addRowViews(qint64 elapsedMs, const QList<QStringView> &cells)
{
    for (auto &candidate : candidates_) {
        // Rows can be shorter than the header; a column past the end of this row is skipped before
        // the cell is read.
        if (candidate.column < 0 || candidate.column >= cells.size())
            continue;
        if (const auto value = parseImportNumber(cells[candidate.column])) {
            candidate.times.append(elapsedMs);
            candidate.values.append(*value);
        }
    }
}

void ImportExtraChannelCollector::join(std::vector<ImportExtraChannelCollector> &parts)
{
    if (parts.size() < 2)
        return;
    auto &first = parts.front().candidates_;
    for (size_t c = 0; c < first.size(); ++c) {
        qsizetype total = 0;
        for (const auto &part : parts)
            total += part.candidates_[c].values.size();
        // Equal totals mean that the later parts have no reading for this channel, so there is
        // nothing to move.
        if (total == first[c].values.size())
            continue;
        first[c].times.reserve(total);
        first[c].values.reserve(total);
        for (size_t p = 1; p < parts.size(); ++p) {
            Candidate &later = parts[p].candidates_[c];
            first[c].times.append(later.times);
            first[c].values.append(later.values);
            // Each later list is let go as soon as it is copied, which keeps the doubled memory to
            // about one channel at a time. dropped_ is not summed, since the copies carry the same
            // count from the header.
            later.times = {};
            later.values = {};
        }
    }
}

void ImportExtraChannelCollector::shiftTimes(qint64 ms)
{
    for (auto &candidate : candidates_) {
        for (qint64 &time : candidate.times)
            time += ms;
    }
}

QList<ParsedImportExtraChannel> ImportExtraChannelCollector::build(QList<ImportWarning> &warnings) const
{
    QList<ParsedImportExtraChannel> channels;
    for (const auto &candidate : candidates_) {
        // A column that never held a number gives no channel and no warning.
        if (candidate.values.isEmpty())
            continue;
        channels.append(
            ParsedImportExtraChannel::timeOrdered(candidate.id, candidate.times, candidate.unit, candidate.values));
    }
    if (dropped_ > 0)
        warnings.append(ImportWarning::counted(ImportWarningKind::extraChannelsDropped, dropped_));
    return channels;
}

} // namespace quintrel
