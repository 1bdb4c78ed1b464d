#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <memory>

namespace quintrel {

// A zip being written by a bulk export. Entry names use "/" as the separator.
class InteropArchiveSink {
public:
    virtual ~InteropArchiveSink() = default;
    // A deflated UTF-8 entry, mode 0644, stamped now.
    virtual void add(const QString &entryName, const QString &text) = 0;
    // A stored entry with the file's bytes, mode 0644; the caller may delete the file once
    // this completes.
    virtual QCoro::Task<> addFile(QString entryName, QString filePath) = 0;
    // Finishes the archive; gives its path.
    virtual QCoro::Task<QString> close() = 0;
    // Closes ignoring failures and deletes the file.
    virtual QCoro::Task<> abort() = 0;
};

// Creates (or overwrites) a zip at the path.
QCoro::Task<std::shared_ptr<InteropArchiveSink>> openZipInteropArchiveSinkAt(QString path);

} // namespace quintrel
