#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace quintrel {

// Replaces target whole: the bytes go to target + ".partial", are flushed to disk and renamed
// over target. Throws FileWriteError; a failed write removes its partial file.
void replaceSessionAudioFile(const QString &target, const QByteArray &bytes);

} // namespace quintrel
