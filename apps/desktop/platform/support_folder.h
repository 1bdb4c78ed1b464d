#pragma once

#include <QtCore/QString>

#include <stdexcept>

namespace quintrel {

// The application-support folder cannot be created or is not a writable folder.
class SupportFolderError : public std::runtime_error {
public:
    SupportFolderError(QString path, const QString &reason);
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

// The per-user application-support folder: QUINTREL_SUPPORT_DIR when set (tests and
// benchmarks), else the platform's application-data folder of the program.
QString resolveSupportFolder();

// Creates the folder (mode 0700 for what it creates) when missing; throws SupportFolderError.
void ensureSupportFolder(const QString &path);

} // namespace quintrel
