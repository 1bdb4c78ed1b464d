#include "quintrel_core/platform/atomic_write.h"

#include <QtCore/QSaveFile>

namespace quintrel {

FileWriteError::FileWriteError(const QString &path, const QString &reason)
    : std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, reason).toStdString())
    , m_path(path)
{
}

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a unique sibling, syncs it and renames it over the target.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileWriteError(path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileWriteError(path, reason);
    }
    if (!file.commit())
        throw FileWriteError(path, file.errorString());
}

QCoro::Task<> atomicWriteString(QString path, QString text)
{
    // Written on the caller's loop: these are small files, and overlapping writes of one
    // file then land in call order.
    writeFileAtomically(path, text.toUtf8());
    co_return;
}

} // namespace quintrel
