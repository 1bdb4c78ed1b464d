#pragma once

// Replaces a file so that readers see either the old or the new content, never a torn
// one: the bytes go to a uniquely named sibling, are flushed to disk and renamed over
// the target. Two overlapping writes of one file never share a temporary file.

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <stdexcept>

namespace quintrel {

class FileWriteError : public std::runtime_error {
public:
    FileWriteError(const QString &path, const QString &reason);
    QString path() const { return m_path; }

private:
    QString m_path;
};

// Throws FileWriteError; the target is unchanged then.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

// The text in UTF-8. Completes when the target holds the new text.
QCoro::Task<> atomicWriteString(QString path, QString text);

} // namespace quintrel
