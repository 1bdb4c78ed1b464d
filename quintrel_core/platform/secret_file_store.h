#pragma once

// Small secrets (tokens, keys) kept out of the preferences store: one file per name in a
// private folder (mode 0700), each file readable only by the user (mode 0600). A write goes
// to a uniquely named sibling that is made private before the secret is written, and is
// renamed over the old file, so readers never see a torn or world-readable secret.

#include <QtCore/QString>

#include <optional>
#include <stdexcept>

namespace quintrel {

class SecretFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretFileStore {
public:
    explicit SecretFileStore(QString folder);

    // None when nothing is stored under the name. Throws SecretFileError when the file
    // exists but cannot be read, or for a name that is not a plain file name.
    std::optional<QString> read(const QString &name) const;
    // Throws SecretFileError; what was stored before stays then.
    void write(const QString &name, const QString &value);
    // True when nothing is stored under the name afterwards.
    bool remove(const QString &name);

    // Throws SecretFileError for an empty name, "." or "..", a leading dot (kept for the
    // temporary siblings), a separator or NUL.
    QString pathOf(const QString &name) const;
    const QString &folder() const { return m_folder; }

    static constexpr qint64 kMaxBytes = 64 * 1024;

private:
    QString m_folder;
};

} // namespace quintrel
