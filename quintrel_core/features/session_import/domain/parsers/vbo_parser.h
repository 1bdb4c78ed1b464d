#pragma once

#include "quintrel_core/features/session_import/domain/import_row_parts.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"

namespace quintrel {

// VBO files of VBOX loggers: bracketed sections, whitespace-separated data, positions in minutes
// with west-positive longitude and the UTC time of day as HHMMSS.ss.
class VboParser final : public SessionImportParser {
public:
    explicit VboParser(ImportRowParts rowParts = {}) : m_rowParts(rowParts) {}
    ParserDetection detect(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parse(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parseHandedOver(QList<ImportSourceFile> &files) const override;
    ImportSourceApp source() const override { return ImportSourceApp::vbo; }

    static bool isClockReading(double value);

private:
    ImportRowParts m_rowParts;
};

} // namespace quintrel
