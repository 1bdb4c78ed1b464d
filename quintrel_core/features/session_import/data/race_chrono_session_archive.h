#pragma once

#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_rcz_parser.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace quintrel {

// Limits that keep a hostile archive from exhausting the machine. A 25 Hz channel file of ten
// hours is about 7 MB, a whole session archive rarely above 100 MB inflated.
struct ArchiveInflateLimits {
    qint64 maxArchiveBytes = 256LL << 20;
    // A member past this holds more records than a whole archive may (8 bytes a record).
    qint64 maxMemberBytes = 8 * RaceChronoRczParser::kMaxRecords;
    qint64 maxTotalBytes = 1LL << 30;
    qint64 maxMembers = 100'000;
    // Records the channel files may hold together (a day at 100 Hz).
    qint64 maxRecords = RaceChronoRczParser::kMaxRecords;
};

// The zip road of an import: a single picked file that is a zip is read as a RaceChrono session
// archive or not at all. Members are inflated in memory on demand; their names never become
// paths on disk.
class RaceChronoSessionArchive {
public:
    static bool looksLikeZip(const QByteArray &bytes);
    // The session, or none for a corrupt zip or one that is no RaceChrono archive, with the
    // reason in `refusal` ("<file name>: <reason>") when one is asked for. An archive over the
    // limits fails with ImportTooLargeError naming the file: by the members' declared sizes
    // before any is inflated, and again by what actually inflates.
    static ParsedImportSessionPtr parse(const QByteArray &bytes, const QString &fileName,
                                        const ArchiveInflateLimits &limits = {}, QString *refusal = nullptr);
};

} // namespace quintrel
