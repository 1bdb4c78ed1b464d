#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// The ffmpeg shipped beside our executable, else the one on PATH; none when neither runs.
std::optional<QString> locateFfmpegExecutable(const QString &applicationDirectory);

} // namespace quintrel
