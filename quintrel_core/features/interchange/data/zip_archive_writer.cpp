/*
 * Writes zip archives through libzip. An archive handle is opened by the constructor, filled by
 * the add methods and given up by either close or discard, after which archive_ is null; that null
 * is what the other methods test. Errors from opening, adding and closing surface as ZipWriteError
 * with libzip's own reason.
 */
#include "quintrel_core/features/interchange/data/zip_archive_writer.h"

#include <QtCore/QFile>

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace quintrel {

ZipArchiveWriter::ZipArchiveWriter(const QString &path) : path_(path)
{
    // A failed open leaves no archive to ask for its error, so the reason is built from the bare
    // code. It is copied into a QString before zip_error_fini releases the text.
    int error = 0;
    archive_ = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive_) {
        zip_error_t info;
        zip_error_init_with_code(&info, error);
        const QString reason = QString::fromUtf8(zip_error_strerror(&info));
        zip_error_fini(&info);
        throw ZipWriteError(QStringLiteral("Could not create the zip archive %1: %2").arg(path, reason).toStdString());
    }
}

// Discards and does not close, because close can throw and a destructor must not.
ZipArchiveWriter::~ZipArchiveWriter()
{
    if (archive_)
        discard();
}

void ZipArchiveWriter::requireOpen() const
{
    if (!archive_)
        throw ZipWriteError(QStringLiteral("The zip archive %1 is already closed").arg(path_).toStdString());
}

// Reads the reason from the open archive, so it has to be called before any discard. The archive
// stays open, leaving the caller to go on or give up.
void ZipArchiveWriter::fail(const QString &what)
{
    const QString reason = archive_ ? QString::fromUtf8(zip_strerror(archive_)) : QString();
    throw ZipWriteError(QStringLiteral("%1 (%2): %3").arg(what, path_, reason).toStdString());
}

void ZipArchiveWriter::setAttributes(long long index, unsigned mode, std::time_t modified, bool isDirectory)
{
    const zip_uint32_t type = isDirectory ? S_IFDIR : S_IFREG;
    // The Unix mode sits in the upper 16 bits and the DOS folder flag in the low byte: a file with
    // 0644 gives 0x81A40000, a folder with 0755 gives 0x41ED0010. The mask keeps file-type bits in
    // mode from clashing with the type set here.
    zip_file_set_external_attributes(archive_, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     ((type | (mode & 07777)) << 16) | (isDirectory ? 0x10u : 0u));
    // A time of 0 means not given and leaves the entry's time to libzip.
    if (modified > 0)
        zip_file_set_mtime(archive_, static_cast<zip_uint64_t>(index), modified, 0);
}

void ZipArchiveWriter::addBytes(const QString &name, const QByteArray &bytes, bool compressed, unsigned mode,
                                std::time_t modified)
{
    requireOpen();
    // libzip reads the buffer only on close, when the caller's bytes may be gone, hence the copy.
    // The extra byte keeps malloc from being asked for 0 bytes, for which it may return null. It
    // must be malloc, as the last argument below lets libzip release the buffer with free.
    void *copy = std::malloc(static_cast<size_t>(bytes.size()) + 1);
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
    zip_source_t *source = zip_source_buffer(archive_, copy, static_cast<zip_uint64_t>(bytes.size()), 1);
    // Ownership moves in steps: until a source exists the copy is freed here, then the source owns
    // it, and once zip_file_add succeeds the archive owns the source. Freeing either after that
    // would be a double free.
    if (!source) {
        std::free(copy);
        fail(QStringLiteral("Could not add %1").arg(name));
    }
    const zip_int64_t index = zip_file_add(archive_, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        fail(QStringLiteral("Could not add %1").arg(name));
    }
    zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    setAttributes(index, mode, modified, false);
}

// The file at filePath must stay in place, unchanged, until close has returned. An entry of the
// same name is replaced, as in addBytes.
void ZipArchiveWriter::addFile(const QString &name, const QString &filePath, bool compressed, unsigned mode,
                               std::time_t modified)
{
    requireOpen();
    zip_source_t *source = zip_source_file(archive_, QFile::encodeName(filePath).constData(), 0, 0);
    if (!source)
        fail(QStringLiteral("Could not read %1").arg(filePath));
    const zip_int64_t index = zip_file_add(archive_, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        fail(QStringLiteral("Could not add %1").arg(name));
    }
    zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    setAttributes(index, mode, modified, false);
}

// Unlike the file entries, a folder whose name is already in the archive is an error.
void ZipArchiveWriter::addDirectory(const QString &name, unsigned mode, std::time_t modified)
{
    requireOpen();
    const zip_int64_t index = zip_dir_add(archive_, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
    if (index < 0)
        fail(QStringLiteral("Could not add the folder %1").arg(name));
    setAttributes(index, mode, modified, true);
}

void ZipArchiveWriter::close()
{
    if (!archive_)
        return;
    // A failed zip_close does not free the archive, so it is discarded here, after the reason has
    // been read from it. On success libzip has freed it, and the pointer must be cleared or the
    // destructor would discard it again.
    if (zip_close(archive_) != 0) {
        const QString reason = QString::fromUtf8(zip_strerror(archive_));
        discard();
        throw ZipWriteError(QStringLiteral("Could not write the zip archive %1: %2").arg(path_, reason).toStdString());
    }
    archive_ = nullptr;
}

void ZipArchiveWriter::discard()
{
    if (archive_) {
        zip_discard(archive_);
        archive_ = nullptr;
    }
    // The archive is written beside its path and moved there only on close, so what stands at
    // the path now was there before; even an empty file may be the user's, and whoever claimed
    // the name with one removes it.
}

} // namespace quintrel
