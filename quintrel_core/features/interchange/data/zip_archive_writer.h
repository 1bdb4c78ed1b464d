#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <ctime>
#include <stdexcept>

struct zip;

namespace quintrel {

class ZipWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A zip file being written. File entries read their file when the archive closes. Closing or
// discarding happens once; the destructor discards an archive that was not closed.
class ZipArchiveWriter {
public:
    // Creates the file, replacing one that exists. Throws ZipWriteError.
    explicit ZipArchiveWriter(const QString &path);
    ~ZipArchiveWriter();
    ZipArchiveWriter(const ZipArchiveWriter &) = delete;
    ZipArchiveWriter &operator=(const ZipArchiveWriter &) = delete;

    const QString &path() const { return path_; }
    void addBytes(const QString &name, const QByteArray &bytes, bool compressed, unsigned mode = 0644,
                  std::time_t modified = 0);
    void addFile(const QString &name, const QString &filePath, bool compressed, unsigned mode = 0644,
                 std::time_t modified = 0);
    void addDirectory(const QString &name, unsigned mode = 0755, std::time_t modified = 0);
    // Writes the central directory. Throws ZipWriteError (the archive is then dropped).
    void close();
    // Drops the archive without writing it; nothing is left at the path by this writer.
    void discard();

private:
    void setAttributes(long long index, unsigned mode, std::time_t modified, bool isDirectory);
    void requireOpen() const;
    [[noreturn]] void fail(const QString &what);

    QString path_;
    ::zip *archive_ = nullptr;
};

} // namespace quintrel
