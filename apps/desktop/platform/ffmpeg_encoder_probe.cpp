/*
 * Decides whether H.265 can be encoded in software by running the program with -encoders and
 * scanning the table it prints. The probe coroutine owns the child process for the whole call,
 * then hands its standard output to the parser, which depends on nothing but that text. A program
 * that is not found, does not start or exits with an error is thrown, not reported as false.
 */
#include "apps/desktop/platform/ffmpeg_encoder_probe.h"

#include <QCoro/QCoroProcess>

#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>

#include <memory>
#include <stdexcept>

namespace quintrel {

bool ffmpegEncoderListHasHevc(const QString &encoderList)
{
    // Rows read " V....D libx265   libx265 H.265 / HEVC ...": flags, then the name.
    for (const QString &line : encoderList.split(u'\n')) {
        // simplified() trims the row and folds runs of spaces, so the sample splits into "V....D",
        // "libx265" and so on. The legend row " V..... = Video" passes the flag tests but fails on
        // the name, "=".
        const QStringList parts = line.simplified().split(u' ');
        if (parts.size() >= 2 && parts[0].startsWith(u'V') && parts[0].size() == 6 && parts[1] == QStringLiteral("libx265"))
            return true;
    }
    return false;
}

QCoro::Task<bool> probeFfmpegHevcEncoder(QString program)
{
    // A missing program is told at once; starting it would wait out the start timeout.
    if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable())
        throw std::runtime_error("ffmpeg was not found");
    auto process = std::make_unique<QProcess>();
    // Keeps stderr out of the list parsed below.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    auto coro = qCoro(*process);
    const QStringList arguments = {QString::fromLatin1("-hide_banner"), QString::fromLatin1("-encoders")};
    const auto started = co_await coro.start(program, arguments, QIODevice::ReadOnly, std::chrono::seconds(5));
    if (!started)
        throw std::runtime_error("ffmpeg could not be started");
    co_await coro.waitForFinished(std::chrono::seconds(20));
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
        throw std::runtime_error("ffmpeg could not list its encoders");
    co_return ffmpegEncoderListHasHevc(QString::fromUtf8(process->readAllStandardOutput()));
}

} // namespace quintrel
