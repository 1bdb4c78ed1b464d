#include "quintrel_core/features/interchange/data/interop_archive_sink.h"

#include "quintrel_core/features/interchange/data/zip_archive_writer.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <unistd.h>

namespace quintrel {

namespace {

class ZipInteropArchiveSink final : public InteropArchiveSink {
public:
    explicit ZipInteropArchiveSink(const QString &path)
        : staging_(QDir::temp().filePath(QStringLiteral("quintrel-bulk-XXXXXX"))), zip_(std::make_shared<ZipArchiveWriter>(path))
    {
        if (!staging_.isValid())
            throw ZipWriteError("Could not create a private staging folder for the zip archive.");
    }

    void add(const QString &entryName, const QString &text) override
    {
        zip_->addBytes(entryName, text.toUtf8(), true, 0644, std::time(nullptr));
    }

    QCoro::Task<> addFile(QString entryName, QString filePath) override
    {
        // The zip reads its file entries when it closes, so each file is kept in the sink's
        // own folder until then: a hard link where possible, else a copy.
        const QString staged = staging_.filePath(QString::number(++staged_));
        auto job = [filePath, staged] {
            if (::link(QFile::encodeName(filePath).constData(), QFile::encodeName(staged).constData()) != 0 &&
                !QFile::copy(filePath, staged))
                throw ZipWriteError(QStringLiteral("Could not read %1 for the zip archive.").arg(filePath).toStdString());
        };
        auto staging = runOnWorker(std::move(job));
        co_await staging;
        zip_->addFile(entryName, staged, false, 0644, QFileInfo(staged).lastModified().toSecsSinceEpoch());
    }

    QCoro::Task<QString> close() override
    {
        auto zip = zip_;
        auto job = [zip] { zip->close(); };
        auto closing = runOnWorker(std::move(job));
        co_await closing;
        co_return zip->path();
    }

    QCoro::Task<> abort() override
    {
        auto zip = zip_;
        auto job = [zip] { zip->discard(); };
        auto discarding = runOnWorker(std::move(job));
        try {
            co_await discarding;
        } catch (...) {
            // no worker: drop it here; the file at the path is never this sink's to remove
            zip->discard();
        }
    }

private:
    QTemporaryDir staging_;
    int staged_ = 0;
    std::shared_ptr<ZipArchiveWriter> zip_;
};

} // namespace

QCoro::Task<std::shared_ptr<InteropArchiveSink>> openZipInteropArchiveSinkAt(QString path)
{
    co_return std::make_shared<ZipInteropArchiveSink>(path);
}

} // namespace quintrel
