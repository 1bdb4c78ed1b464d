/*
 * Turns the bytes of a zip file into a parsed session, with limits on size, member count and
 * inflated volume applied along the way. The parse opens the archive in memory, sorts its entries
 * into files and links, checks names and declared sizes, then hands the record parser a list of
 * named callbacks that inflate on demand. Those callbacks share one open archive and one running
 * total of inflated bytes. Exceeded limits leave as ImportTooLargeError, while a damaged or
 * unrecognised archive gives a null result.
 */
#include "quintrel_core/features/session_import/data/race_chrono_session_archive.h"

#include "quintrel_core/features/session_import/domain/heart_rate_binding.h"
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_rcz_parser.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quintrel {

namespace {

ImportTooLargeError memberTooLarge(const QString &fileName, const QString &member)
{
    return ImportTooLargeError(fileName, QStringLiteral("archive member ") + member
                                             + QStringLiteral(" inflates beyond the import limit"));
}

// Owns the archive and the buffer it reads from, and counts what has been inflated.
struct OpenArchive {
    // The zip source reads straight from this buffer without copying it, so it must not be changed
    // or detached while the archive is open.
    QByteArray bytes;
    zip_t *archive = nullptr;
    ArchiveInflateLimits limits;
    // Running total over all members; a member that is read twice counts twice.
    qint64 inflated = 0;
    QString fileName;

    // The body runs before the fields are destroyed, so the archive is closed while its buffer
    // still exists. Discarding writes nothing back.
    ~OpenArchive()
    {
        if (archive)
            zip_discard(archive);
    }
};

// Inflates in chunks of up to 64 KiB and tests both limits before keeping each chunk. With
// maxMemberBytes at 100000, a first chunk of 65536 is kept, and a second of the same size would
// make 131072, so it throws.
QByteArray inflateMember(OpenArchive &open, zip_uint64_t index, const QString &name)
{
    zip_file_t *file = zip_fopen_index(open.archive, index, 0);
    if (!file) {
        const char *reason = zip_strerror(open.archive);
        throw ImportParseException(QStringLiteral("RaceChrono archive member failed to inflate: ")
                                   + QString::fromUtf8(reason ? reason : "zip error"));
    }
    // Closes the member on every way out, including the throws in the loop.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> guard(file, zip_fclose);
    QByteArray out;
    char buffer[64 * 1024];
    while (true) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            const char *reason = zip_file_strerror(file);
            throw ImportParseException(QStringLiteral("RaceChrono archive member failed to inflate: ")
                                       + QString::fromUtf8(reason ? reason : "zip error"));
        }
        if (n == 0)
            break;
        // Declared sizes were checked before, but they can lie.
        if (out.size() + n > open.limits.maxMemberBytes || open.inflated + n > open.limits.maxTotalBytes)
            throw memberTooLarge(open.fileName, name);
        open.inflated += n;
        out.append(buffer, qsizetype(n));
    }
    return out;
}

// Unix archivers keep the file mode in the upper 16 bits of the external attributes. For
// 0xA1FF0000 the shift gives 0xA1FF, and masking the type bits leaves 0xA000, a link. An entry
// whose attributes can't be read counts as an ordinary file.
bool isSymbolicLink(zip_t *archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

} // namespace

// Matches the signature of a local file header, so a zip with no entries, which starts with its
// end record, gives false. The size test comes first to keep the indexing in range.
bool RaceChronoSessionArchive::looksLikeZip(const QByteArray &bytes)
{
    return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 3 && bytes[3] == 4;
}

ParsedImportSessionPtr RaceChronoSessionArchive::parse(const QByteArray &bytes, const QString &fileName,
                                                       const ArchiveInflateLimits &limits, QString *refusal)
{
    // The refusal pointer may be null; the caller then gets just the null result.
    const auto refuse = [&](const char *reason) -> ParsedImportSessionPtr {
        if (refusal)
            *refusal = fileName + QStringLiteral(": ") + QString::fromLatin1(reason);
        return nullptr;
    };
    if (bytes.size() > limits.maxArchiveBytes)
        throw ImportTooLargeError(fileName, QStringLiteral("archive is too large to import"));
    // Shared because the member callbacks below each hold a reference, which keeps archive and
    // buffer alive for as long as any callback exists.
    auto open = std::make_shared<OpenArchive>();
    open->bytes = bytes;
    open->limits = limits;
    open->fileName = fileName;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which stays with OpenArchive.
    zip_source_t *source = zip_source_buffer_create(open->bytes.constData(), zip_uint64_t(open->bytes.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return refuse("damaged zip archive");
    }
    open->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (!open->archive) {
        // A successful open takes over the source; after a failed one it still belongs to this
        // function.
        zip_source_free(source);
        return refuse("damaged zip archive");
    }
    const zip_int64_t count = zip_get_num_entries(open->archive, 0);
    if (count < 0)
        return refuse("damaged zip archive");
    // The count includes directories and links, which are skipped only later.
    if (count > limits.maxMembers)
        throw ImportTooLargeError(fileName, QStringLiteral("archive has too many members to import"));

    struct Entry {
        QString name;
        zip_uint64_t index;
        // Empty when the archive gives no size; such a member is limited only while it inflates.
        std::optional<zip_uint64_t> declaredSize;
    };
    std::vector<Entry> entries;
    QStringList names;
    QStringList links;
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = zip_uint64_t(i);
        const char *raw = zip_get_name(open->archive, index, ZIP_FL_ENC_GUESS);
        if (!raw)
            return refuse("damaged zip archive");
        const QString name = QString::fromUtf8(raw);
        // Directory entries end in a slash and hold no data.
        if (name.endsWith(QLatin1Char('/')))
            continue;
        if (isSymbolicLink(open->archive, index)) {
            // Its bytes are a link target's name, never channel data.
            links.append(name);
            continue;
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        const bool sized = zip_stat_index(open->archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE);
        entries.push_back({name, index, sized ? std::optional<zip_uint64_t>(stat.size) : std::nullopt});
        names.append(name);
    }
    if (!RaceChronoRczParser::isSessionArchive(names)) {
        // An archive packed once more (a session archive zipped again to send it) is read no
        // deeper: the inner one is the file to pick.
        const bool packedAgain = std::any_of(names.begin(), names.end(), [](const QString &name) {
            return name.endsWith(QLatin1String(".rcz"), Qt::CaseInsensitive) || name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
        });
        return refuse(packedAgain ? "an archive inside an archive; unpack it and pick the archive it holds"
                                  : "zip archive without a RaceChrono session");
    }
    // Refused from the sizes the directory declares, before anything is inflated.
    zip_uint64_t declaredTotal = 0;
    for (const Entry &entry : entries) {
        if (!entry.declaredSize)
            continue;
        if (*entry.declaredSize > zip_uint64_t(limits.maxMemberBytes))
            throw memberTooLarge(fileName, entry.name);
        // Can't wrap round: each size has passed the member limit, and the sum is tested after
        // every addition.
        declaredTotal += *entry.declaredSize;
        if (declaredTotal > zip_uint64_t(limits.maxTotalBytes))
            throw ImportTooLargeError(fileName, QStringLiteral("archive inflates beyond the import limit"));
    }
    ArchiveMembers members;
    for (const Entry &entry : entries) {
        const zip_uint64_t index = entry.index;
        const QString name = entry.name;
        // Nothing inflates here. The work happens when the parser calls the function, so errors
        // from inflateMember surface inside the try block below.
        members.append({name, [open, index, name] { return inflateMember(*open, index, name); }});
    }
    try {
        ParsedImportSession parsed = RaceChronoRczParser::parse(fileName, members, limits.maxRecords);
        // Links don't stop the import; their number and names go into one warning.
        if (!links.isEmpty())
            parsed.warnings.append({ImportWarningKind::extraFilesIgnored, links.size(), links.join(QStringLiteral(", "))});
        return bindRecognisedHeartRate(std::make_shared<const ParsedImportSession>(std::move(parsed)));
    } catch (const ImportTooLargeError &) {
        throw;
    } catch (const ImportParseException &) {
        // Unlike the refusals above, this leaves the refusal text untouched, so a caller can get
        // null with no reason set.
        return nullptr;
    } catch (const std::bad_alloc &) {
        // Running out of memory, or asking a container for more than it can hold, is reported as a
        // file too large to import.
        throw ImportTooLargeError(fileName);
    } catch (const std::length_error &) {
        throw ImportTooLargeError(fileName);
    }
}

} // namespace quintrel
