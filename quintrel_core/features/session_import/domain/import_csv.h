#pragma once

#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <optional>
#include <utility>

namespace quintrel {

// Lines split at "\r\n", "\n" or a lone "\r", as views into the text. With a limit only the head
// of the text is split (detectors stay cheap on huge logs).
QList<QStringView> splitLines(QStringView text, std::optional<qsizetype> headCharLimit = std::nullopt);

// Comma-separated cells, trimmed; double quotes group and "" inside quotes is one quote.
QStringList splitCsvRow(QStringView line);
// The same into a list kept across rows, so that reading a long file reuses the cells' storage.
void splitCsvRow(QStringView line, QStringList &cells);

// A finite decimal number (sign, digits, optional point, optional exponent), whitespace around
// allowed; anything else, "NaN" and infinities included, gives none.
std::optional<double> parseImportNumber(QStringView text);

std::optional<double> cellDouble(const QStringList &cells, std::optional<int> index);
std::optional<QString> cellString(const QStringList &cells, std::optional<int> index);

// Rounds half away from zero; none for values outside the int range.
std::optional<int> roundToInt(double value);
std::optional<int> roundedCell(const QStringList &cells, std::optional<int> index);
// A gear is 1 or more; neutral and reverse are not kept.
std::optional<int> gearFrom(std::optional<double> value);

using ColumnRoles = QList<std::pair<QString, std::optional<int>>>;
// Role name to the trimmed header of its column, for roles whose column exists and is named.
ChannelSourceLabels matchedColumnNames(const QStringList &header, const ColumnRoles &roles);

// The elapsed time and lap number of one data row.
struct LapRecord {
    qint64 elapsedMs = 0;
    std::optional<int> lap;
};
// Every change of the lap number starts a lap; the first lap number seen adds nothing.
QList<qint64> lapBoundariesFromColumn(const QList<LapRecord> &records);

} // namespace quintrel
