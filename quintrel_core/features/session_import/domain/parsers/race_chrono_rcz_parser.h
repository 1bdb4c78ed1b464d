#pragma once

#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <utility>

namespace quintrel {

// Loads one archive member's uncompressed bytes on demand; may throw ImportParseException.
using ArchiveMemberLoader = std::function<QByteArray()>;
// Member names (with their folder path) and loaders, in archive order; no directories.
using ArchiveMembers = QList<std::pair<QString, ArchiveMemberLoader>>;

// RaceChrono session archives: binary channel files per device, channel and storage format,
// plus JSON descriptions of the session and its fragments.
class RaceChronoRczParser {
public:
    static ParsedImportSession parse(const QString &archiveName, const ArchiveMembers &members);
    static bool isSessionArchive(const QStringList &memberNames);
};

} // namespace quintrel
