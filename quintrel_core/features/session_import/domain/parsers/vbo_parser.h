#pragma once

#include "quintrel_core/features/session_import/domain/session_import_parser.h"

namespace quintrel {

// VBO files of VBOX loggers: bracketed sections, whitespace-separated data, positions in minutes
// with west-positive longitude and the UTC time of day as HHMMSS.ss.
class VboParser final : public SessionImportParser {
public:
    ParserDetection detect(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parse(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parseHandedOver(QList<ImportSourceFile> &files) const override;
    ImportSourceApp source() const override { return ImportSourceApp::vbo; }

    static bool isClockReading(double value);
};

} // namespace quintrel
