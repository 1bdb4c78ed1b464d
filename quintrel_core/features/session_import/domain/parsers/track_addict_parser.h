#pragma once

#include "quintrel_core/features/session_import/domain/session_import_parser.h"

namespace quintrel {

// Single TrackAddict sample logs (RaceRender-style CSV, bare speed in mph, lateral g positive left).
class TrackAddictParser final : public SessionImportParser {
public:
    ParserDetection detect(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parse(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parseHandedOver(QList<ImportSourceFile> &files) const override;
    ImportSourceApp source() const override { return ImportSourceApp::trackAddict; }
};

} // namespace quintrel
