#pragma once

#include <QtCore/QString>

namespace quintrel {

// True when the path's extension (any case) is one of the session video formats.
bool isSupportedSessionVideoFilePath(const QString &path);
// True when the last segment's extension (any case) is wav, m4a, mp3 or aac.
bool isSupportedSessionAudioFilePath(const QString &path);

} // namespace quintrel
