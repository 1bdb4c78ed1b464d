#pragma once

#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

// Lines split at "\r\n", "\n" or a lone "\r", as views into the text. With a limit only the head
// of the text is split (detectors stay cheap on huge logs).
QList<QStringView> splitLines(QStringView text, std::optional<qsizetype> headCharLimit = std::nullopt);

// A file's lines as splitLines cuts its text, read from the text or straight from its bytes. A
// line read from bytes is decoded into the reader's own buffer: its view lasts until the next
// line is read. The reader keeps the content alive; it can outlive the file's release.
class ImportLines {
public:
    ImportLines() = default;
    explicit ImportLines(const ImportSourceFile &file);

    qsizetype size() const { return m_bytes.isEmpty() ? m_textLines.size() : qsizetype(m_byteLines.size()); }
    QStringView operator[](qsizetype i);

private:
    QString m_text;
    QList<QStringView> m_textLines;
    QByteArray m_bytes;
    bool m_utf8 = true;
    std::vector<QByteArrayView> m_byteLines;
    QString m_line;
};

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

// Where the engine channels stand in a log's rows; a format without one leaves it empty.
struct EngineColumns {
    std::optional<int> rpm;
    std::optional<int> throttlePlate;
    std::optional<int> acceleratorPedal;
    std::optional<int> brake;
    std::optional<int> engineLoad;
    std::optional<int> gear;
    std::optional<int> coolant;
};
// The engine fields of one data row: rpm and coolant rounded, gears below 1 dropped.
void readEngineCells(const QStringList &cells, const EngineColumns &columns, ParsedImportSample &sample);
// The engine channels' role names, in the order their source labels are listed.
ColumnRoles engineColumnRoles(const EngineColumns &columns);

// The elapsed time and lap number of one data row.
struct LapRecord {
    qint64 elapsedMs = 0;
    std::optional<int> lap;
};
// Every change of the lap number starts a lap; the first lap number seen adds nothing.
QList<qint64> lapBoundariesFromColumn(const QList<LapRecord> &records);

} // namespace quintrel
