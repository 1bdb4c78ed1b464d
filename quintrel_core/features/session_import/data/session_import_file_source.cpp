#include "quintrel_core/features/session_import/data/session_import_file_source.h"

#include "quintrel_core/features/session_import/data/race_chrono_session_archive.h"
#include "quintrel_core/features/session_import/domain/heart_rate_binding.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

namespace quintrel {

SessionImportFileSource::SessionImportFileSource(SessionImportParserRegistry registry)
    : m_registry(std::move(registry))
{
}

ParsedImportSessionPtr SessionImportFileSource::parseFiles(const QList<PickedImportBytes> &files) const
{
    if (files.size() == 1 && RaceChronoSessionArchive::looksLikeZip(files.first().bytes)) {
        auto session = RaceChronoSessionArchive::parse(files.first().bytes, files.first().name);
        return session ? bindRecognisedHeartRate(session) : nullptr;
    }
    ImportCandidate candidate;
    for (const auto &file : files)
        candidate.files.append({file.name, decodeText(file.bytes)});
    return parse(candidate);
}

ParsedImportSessionPtr SessionImportFileSource::parse(const ImportCandidate &candidate) const
{
    return m_registry.parseBest(candidate);
}

QString SessionImportFileSource::decodeText(const QByteArray &bytes)
{
    QByteArrayView view(bytes);
    if (view.size() > 2 && view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(view);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(view);
}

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
        const QFileInfo info(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw ImportParseException(QStringLiteral("Could not read %1: %2").arg(info.fileName(), file.errorString()));
        if (file.size() > maxImportFileBytes(file.peek(4)))
            throw ImportParseException(QStringLiteral("%1 is too large to import.").arg(info.fileName()));
        files.append({info.fileName(), file.readAll()});
    }
    return files;
}

} // namespace quintrel
