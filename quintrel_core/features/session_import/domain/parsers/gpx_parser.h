#pragma once

#include "quintrel_core/features/session_import/domain/import_row_parts.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"

namespace quintrel {

// GPX track files from phones, watches and GPS loggers: track points with position, elevation,
// speed, fix, time and a heart rate from any "hr" extension element.
class GpxParser final : public SessionImportParser {
public:
    explicit GpxParser(ImportRowParts rowParts = {}) : m_rowParts(rowParts) {}
    ParserDetection detect(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parse(const QList<ImportSourceFile> &files) const override;
    // Decodes the text whole once (points are searched across lines) and lets the bytes go.
    ParsedImportSession parseHandedOver(QList<ImportSourceFile> &files) const override;
    ImportSourceApp source() const override { return ImportSourceApp::gpx; }

private:
    ImportRowParts m_rowParts;
};

} // namespace quintrel
