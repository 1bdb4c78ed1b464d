/*
 * Routes picked files to the reader that can take them and sets how much of each may be read. A
 * pick is first checked for files marked too large; then a lone zip goes to the archive reader,
 * and everything else becomes one candidate for the parser registry. readPickedImportPaths
 * produces the list parseFiles consumes, and the too-large mark set there is what makes parseFiles
 * throw.
 */
#include "quintrel_core/features/session_import/data/session_import_file_source.h"

#include "quintrel_core/features/session_import/data/import_file_reader.h"
#include "quintrel_core/features/session_import/data/race_chrono_session_archive.h"
#include "quintrel_core/features/session_import/domain/heart_rate_binding.h"

#include <QtCore/QFileInfo>

namespace quintrel {

SessionImportFileSource::SessionImportFileSource(SessionImportParserRegistry registry)
    : m_registry(std::move(registry))
{
}

ParsedImportSessionPtr SessionImportFileSource::parseFiles(QList<PickedImportBytes> files, ImportParseRefusal *refusal) const
{
    // One oversized file fails the whole pick, before any other file is parsed.
    for (const auto &file : files) {
        if (file.tooLarge)
            throw ImportTooLargeError(file.name);
    }
    // A zip is tried as an archive only when picked alone; among several files it goes to the
    // registry like the rest.
    if (files.size() == 1 && RaceChronoSessionArchive::looksLikeZip(files.first().bytes)) {
        QString reason;
        auto session = RaceChronoSessionArchive::parse(files.first().bytes, files.first().name, {}, &reason);
        if (!session && refusal)
            *refusal = ImportParseRefusal{{importSourceAppLabel(ImportSourceApp::raceChrono)}, false,
                reason.isEmpty() ? std::nullopt : std::optional<QString>(reason)};
        return session ? bindRecognisedHeartRate(session) : nullptr;
    }
    ImportCandidate candidate;
    for (auto &file : files) {
        // Read line by line from the bytes: the whole text as UTF-16 would take twice their size.
        candidate.files.append(ImportSourceFile::fromBytes(file.name, file.bytes));
        // Drops this list's hold on the bytes, so a list moved in does not keep every file alive
        // until parsing ends.
        file.bytes = QByteArray();
    }
    return m_registry.parseBest(std::move(candidate), refusal);
}

ParsedImportSessionPtr SessionImportFileSource::parse(const ImportCandidate &candidate) const
{
    return m_registry.parseBest(candidate);
}

QString SessionImportFileSource::decodeText(const QByteArray &bytes)
{
    return ImportFileReader::decodeText(bytes);
}

// A zip head allows 256 << 20 = 268,435,456 bytes, any other head the text limit.
qint64 maxImportFileBytes(const QByteArray &head)
{
    // A UTF-8 or Latin-1 byte never decodes to more than one UTF-16 unit.
    return RaceChronoSessionArchive::looksLikeZip(head) ? ArchiveInflateLimits{}.maxArchiveBytes
                                                        : SessionImportParserRegistry::kMaxTextChars;
}

std::optional<QList<PickedImportBytes>> readPickedImportPaths(const QStringList &paths)
{
    if (paths.isEmpty())
        return std::nullopt;
    QList<PickedImportBytes> files;
    for (const auto &path : paths) {
        const QString name = QFileInfo(path).fileName();
        // Only the size error is turned into an entry; any other exception leaves the loop and the
        // files already read are lost with it.
        try {
            files.append({name, ImportFileReader::readBytes(path, maxImportFileBytes)});
        } catch (const ImportTooLargeError &) {
            // Said with the other files' results, not as a pick that failed as a whole.
            files.append({name, QByteArray(), true});
        }
    }
    return files;
}

} // namespace quintrel
