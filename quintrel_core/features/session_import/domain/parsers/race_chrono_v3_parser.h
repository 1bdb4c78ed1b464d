#pragma once

#include "quintrel_core/features/session_import/domain/import_row_parts.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"

#include <QtCore/QDateTime>

#include <optional>

namespace quintrel {

// RaceChrono CSV exports (format 3), CSVs of the same shape with our own banner, and plain CSV
// logs with a timestamp, a latitude and a longitude column.
class RaceChronoV3Parser final : public SessionImportParser {
public:
    explicit RaceChronoV3Parser(ImportRowParts rowParts = {}) : m_rowParts(rowParts) {}
    ParserDetection detect(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parse(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parseHandedOver(QList<ImportSourceFile> &files) const override;
    ImportSourceApp source() const override { return ImportSourceApp::raceChrono; }

    static std::optional<double> median(QList<double> values);
    static std::optional<QDateTime> parseCreated(const std::optional<QString> &text);
    static QString normalizeUnit(const QString &unit);

private:
    ImportRowParts m_rowParts;
};

} // namespace quintrel
