#pragma once

#include "quintrel_core/features/session_import/domain/session_import_parser.h"

namespace quintrel {

// Harry's LapTimer exports: a sample log (LapTimerGPSRecDB) and an optional lap summary
// (LapTimerDB); bare speed is in m/s.
class HarrysLapTimerParser final : public SessionImportParser {
public:
    ParserDetection detect(const QList<ImportSourceFile> &files) const override;
    ParsedImportSession parse(const QList<ImportSourceFile> &files) const override;
    ImportSourceApp source() const override { return ImportSourceApp::harrysLapTimer; }
};

} // namespace quintrel
