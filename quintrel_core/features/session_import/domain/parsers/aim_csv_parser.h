#pragma once

#include "quintrel_core/features/session_import/domain/import_row_parts.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"

#include <QtCore/QDateTime>

#include <optional>

namespace quintrel {

// CSV exports of AiM data loggers: a metadata block, the channel header row starting with
// "Time", an optional units row and the data rows.
class AimCsvParser final : public SessionImportParser {
public:
    explicit AimCsvParser(ImportRowParts rowParts = {}) : m_rowParts(rowParts) {}
    ParserDetection detect(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parse(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parseHandedOver(QList<ImportSourceFile> &files) const override;
    ImportSourceApp source() const override { return ImportSourceApp::aim; }

    // "Sunday, June 19, 2022" and "3:42 PM" as a reading with UTC fields.
    static std::optional<QDateTime> parseDateTime(const std::optional<QString> &date, const std::optional<QString> &time);

private:
    ImportRowParts m_rowParts;
};

} // namespace quintrel
