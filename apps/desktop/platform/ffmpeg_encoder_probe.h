#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>

namespace quintrel {

// Whether the encoder list of "ffmpeg -hide_banner -encoders" holds an H.265 encoder that works
// without special hardware (libx265). Hardware encoders are listed whether or not their device
// exists, so they do not count.
bool ffmpegEncoderListHasHevc(const QString &encoderList);

// Runs the program with an argument list (no shell) and reads its encoder list; throws when it
// cannot be started or fails.
QCoro::Task<bool> probeFfmpegHevcEncoder(QString program = QStringLiteral("ffmpeg"));

} // namespace quintrel
