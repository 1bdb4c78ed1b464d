#pragma once

#include "quintrel_core/features/session_import/domain/import_row_parts.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"

namespace quintrel {

// Single TrackAddict sample logs (RaceRender-style CSV, bare speed in mph, lateral g positive left).
class TrackAddictParser final : public SessionImportParser {
public:
    explicit TrackAddictParser(ImportRowParts rowParts = {}) : m_rowParts(rowParts) {}
    ParserDetection detect(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parse(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parseHandedOver(QList<ImportSourceFile> &files) const override;
    ImportSourceApp source() const override { return ImportSourceApp::trackAddict; }

private:
    ImportRowParts m_rowParts;
};

} // namespace quintrel
