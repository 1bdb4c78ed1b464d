#pragma once

#include "quintrel_core/features/session_import/domain/import_row_parts.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"

namespace quintrel {

// Raw NMEA 0183 logs: one fix per time of day from RMC, GGA and ZDA, enriched by VTG and GSA.
class NmeaParser final : public SessionImportParser {
public:
    explicit NmeaParser(ImportRowParts rowParts = {}) : m_rowParts(rowParts) {}
    ParserDetection detect(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parse(const QList<ImportSourceFile> &files) const override;
    ImportSourceApp source() const override { return ImportSourceApp::nmea; }

private:
    ImportRowParts m_rowParts;
};

} // namespace quintrel
