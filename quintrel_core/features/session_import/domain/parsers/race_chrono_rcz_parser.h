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
    // A day at 100 Hz: more records than this in the archive's channel files, together, fail
    // with ImportTooLargeError before they are read.
    static constexpr qint64 kMaxRecords = 24LL * 3600 * 100;
    // session.json and fragments nested deeper than this are read as no description.
    static constexpr int kMaxJsonDepth = 64;

    static ParsedImportSession parse(const QString &archiveName, const ArchiveMembers &members,
                                     qint64 maxRecords = kMaxRecords);
    static bool isSessionArchive(const QStringList &memberNames);
};

} // namespace quintrel
