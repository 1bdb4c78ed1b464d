#pragma once

#include <QtCore/QString>

namespace quintrel {

// Logs name a media file or folder by this tag, never by its path: the first 12 lower-case
// hexadecimal digits of the SHA-256 digest of the path's UTF-8 bytes.
QString pathTag(const QString &path);

} // namespace quintrel
