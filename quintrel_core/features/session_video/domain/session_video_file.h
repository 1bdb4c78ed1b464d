#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// mp4, mov, m4v, avi, mkv, 3gp, webm, mts, m2ts.
const QStringList &supportedSessionVideoFileExtensions();
// The lower-cased text after the last "." of the file name when it is a supported video extension.
// (isSupportedSessionVideoFilePath, the same test as a flag, lives with media import.)
std::optional<QString> supportedSessionVideoFileExtension(const QString &path);

} // namespace quintrel
