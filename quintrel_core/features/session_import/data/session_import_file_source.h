#pragma once

#include "quintrel_core/features/session_import/domain/picked_import_files.h"
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"

#include <QCoro/QCoroTask>

#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// Turns one candidate's bytes into a parsed log; runs on the parse worker and shares no state.
class SessionImportFileSource {
public:
    explicit SessionImportFileSource(SessionImportParserRegistry registry);

    // None when no reader takes the files; why, in `refusal` when one is given. A file picked
    // too large fails with ImportTooLargeError. Text files' bytes are released once decoded when
    // the list is handed over.
    ParsedImportSessionPtr parseFiles(QList<PickedImportBytes> files, ImportParseRefusal *refusal = nullptr) const;
    ParsedImportSessionPtr parse(const ImportCandidate &candidate) const;
    // Strict UTF-8 after an optional byte order mark, Latin-1 when that fails.
    static QString decodeText(const QByteArray &bytes);

private:
    SessionImportParserRegistry m_registry;
};

// The largest file a reader takes, from the file's first bytes: zip archives and text logs differ.
qint64 maxImportFileBytes(const QByteArray &head);

// Reads picked files in order through ImportFileReader, none for an empty pick. A file over
// maxImportFileBytes is not read: it comes back empty and marked too large.
std::optional<QList<PickedImportBytes>> readPickedImportPaths(const QStringList &paths);

} // namespace quintrel
