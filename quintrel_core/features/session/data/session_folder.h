#pragma once

#include <QtCore/QString>

#include <stdexcept>

namespace quintrel {

// A storage key that cannot name a session folder, or a stream path outside its session's folder.
class SessionPathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one mapping from a storage key to its folder name below sessions/ (and telemetry_staging/).
// Ordinary keys name their folder unchanged; empty, ".", "..", separators and NUL are refused.
QString sessionFolderName(const QString &storageKey);

// "sessions/<folder>", relative to the data folder.
QString sessionRelativeDirectory(const QString &storageKey);

// A stream path stored in a summary, normalised, when it lies inside the session's folder:
// relative, no backslash, no empty or ".." segment left after resolving dot segments.
QString validatedSessionPath(const QString &localPath, const QString &storageKey);
bool isSessionOwnedPath(const QString &localPath, const QString &storageKey);

} // namespace quintrel
