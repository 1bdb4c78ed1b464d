/*
 * Starts ffmpeg as a child process to encode an export chunk, run a fixed command, list or try out
 * encoders and describe a media file, and turns exit codes and printed text into results or
 * exceptions. In a chunk encode, FfmpegPipelinedFrames renders overlay frames ahead in order, and
 * run() writes them one by one to ffmpeg's input while the last lines of its error output are
 * kept. After the input is closed and the process has ended, the outcome is judged in a fixed
 * order: abort, write error, exit code or full disk, then too few frames. FfmpegExportException
 * carries the redacted error text, and the helpers that sort failures search that text for known
 * phrases.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_driver.h"

#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_text_redaction.h"
#include "quintrel_core/platform/number_text.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <cerrno>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace quintrel {

namespace {

// Limits both the live ring of a chunk encode and the text kept in an exception, so a long run
// cannot pile up error output in memory.
constexpr int kFfmpegTailLines = 40;
// 1 MiB, which is also the usual Linux ceiling for a pipe enlarged by an unprivileged process.
constexpr int kInputPipeBytes = 1 << 20;

AppLogger &ffmpegExportLog() { return AppLog::of("desktop.export.ffmpeg"); }

// A ring of the last lines of ffmpeg's error output, decoded leniently: names and tags of
// valid media need not be UTF-8.
class FfmpegStderrTail {
public:
    // Pushes first and trims after, so the newest line is kept and the oldest goes: the 41st line
    // pushes out the first.
    void append(const QByteArray &line)
    {
        m_lines.push_back(QString::fromUtf8(line));
        if (m_lines.size() > kFfmpegTailLines)
            m_lines.pop_front();
    }
    QStringList lines() const { return QStringList(m_lines.begin(), m_lines.end()); }

private:
    std::deque<QString> m_lines;
};

// Drops just the one empty piece that a final line break leaves: "a\n\nb\n" gives "a", "" and "b".
// Empty input gives an empty list.
QStringList ffmpegTextLines(const QByteArray &bytes)
{
    static const QRegularExpression lineEnd(QStringLiteral("\\r?\\n"));
    QStringList lines = QString::fromUtf8(bytes).split(lineEnd);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Picks the second column of rows whose flags begin with V, so " V....D libx264  ..." yields
// "libx264", while audio rows, whose flags begin with A, do not match.
QSet<QString> ffmpegVideoEncoderNames(const QByteArray &listing)
{
    static const QRegularExpression row(QStringLiteral("^\\s*(V\\S*)\\s+(\\S+)"));
    QSet<QString> names;
    for (const QString &line : ffmpegTextLines(listing)) {
        const auto m = row.match(line);
        if (m.hasMatch())
            names.insert(m.captured(2));
    }
    return names;
}

} // namespace

// The base class is initialised before the members, so the message is built from stderrTail before
// the text is moved into m_stderrTail.
FfmpegExportException::FfmpegExportException(int exitCode, QString stderrTail)
    : std::runtime_error(("FfmpegExportException(exit " + QString::number(exitCode) + "): " + stderrTail).toStdString())
    , m_exitCode(exitCode)
    , m_stderrTail(std::move(stderrTail))
{
}

// Cuts to the last lines before redacting: 45 lines lose their first 5. The command is passed
// along so that its own paths can be found in the text. Line breaks are kept as '\n', which
// finalLine() relies on when it splits the tail again.
FfmpegExportException FfmpegExportException::fromStderr(
    int exitCode, const QStringList &command, const QStringList &lines)
{
    const QStringList tail = lines.size() > kFfmpegTailLines ? lines.mid(lines.size() - kFfmpegTailLines) : lines;
    return FfmpegExportException(exitCode, redactAbsolutePaths(tail.join(QLatin1Char('\n')), command));
}

QString FfmpegExportException::finalLine() const
{
    const QStringList lines = m_stderrTail.split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->trimmed().isEmpty())
            return *it;
    }
    return {};
}

// Searches the whole tail, as ffmpeg may print further lines after the system's message. The
// phrases are the system's wording for ENOSPC and EDQUOT. The answer does not depend on the exit
// code, which lets the driver catch a full disk behind an exit code of 0.
bool FfmpegExportException::isStorageFull() const
{
    return m_stderrTail.contains(QStringLiteral("No space left on device"))
        || m_stderrTail.contains(QStringLiteral("Disk quota exceeded"));
}

// A missing file counts as unreadable too. Case is ignored, so a phrase listed in lower case still
// matches where ffmpeg begins its sentence with a capital.
bool FfmpegExportException::isUnreadableInput() const
{
    static const char *const said[] = {"moov atom not found", "Invalid data found when processing input",
        "could not find codec parameters", "Error opening input", "No such file or directory"};
    for (const char *text : said) {
        if (m_stderrTail.contains(QLatin1String(text), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null, since
// rethrowing a null one is undefined. Any other failure, including an ffmpeg failure with none of
// the listed phrases, ends in the empty result.
std::optional<QString> ffmpegFailureCodeFor(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FfmpegExportException &e) {
        if (e.isUnreadableInput())
            return QString::fromLatin1(kVideoExportSourceUnreadableCode);
    } catch (...) {
    }
    return std::nullopt;
}

// The handlers go from specific to general: FfmpegExportException and std::system_error both
// derive from std::exception, so moving the general handler up would hide the tail search and the
// error code check. The pointer must not be null.
bool isStorageFullFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FfmpegExportException &e) {
        return e.isStorageFull();
    } catch (const std::system_error &e) {
        return e.code().value() == ENOSPC || e.code().value() == EDQUOT;
    } catch (const std::exception &e) {
        // our own file writes report the system's wording
        const QString text = QString::fromUtf8(e.what());
        return text.contains(QStringLiteral("No space left on device"))
            || text.contains(QStringLiteral("Disk quota exceeded"));
    } catch (...) {
        return false;
    }
}

// The picture comes from ffmpeg's own colour source and the result goes to the null muxer, so a
// trial needs no input file and writes no video. It uses the bitrate an export of this size and
// codec would get. With the log level at error, what arrives on the error output can serve as the
// reason for a failure.
QStringList FfmpegEncoderTrialCommand::toArguments() const
{
    return {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
        QStringLiteral("-nostdin"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=c=black:s=%1x%2:r=30").arg(width).arg(height), QStringLiteral("-frames:v"),
        QStringLiteral("5"), QStringLiteral("-c:v"), ffmpegEncoderName(encoder), QStringLiteral("-b:v"),
        exportVideoBitrate(ffmpegEncoderCodec(encoder), width, height), QStringLiteral("-f"), QStringLiteral("null"),
        QStringLiteral("-")};
}

QString FfmpegFrameSize::toString() const
{
    return QStringLiteral("FfmpegFrameSize(%1x%2)").arg(sourceWidth).arg(sourceHeight);
}

// Rounds up, clamps, and only then applies the hevc factor, so hevc ends between 12 and 48 rather
// than 20 and 80. For example, 2560x1440 has 3,686,400 pixels, which gives 35.6, rounded up to
// "36M"; for hevc 36 * 0.6 = 21.6 becomes "22M". At 1280x720 the raw 9 is lifted to 20, or 12 for
// hevc.
QString exportVideoBitrate(FfmpegVideoCodec codec, int width, int height)
{
    const double pixels = double(width) * double(height);
    qint64 megabits = static_cast<qint64>(std::ceil(pixels * 20.0 / 2'073'600.0));
    megabits = std::clamp<qint64>(megabits, 20, 80);
    if (codec == FfmpegVideoCodec::hevc)
        megabits = roundHalfAwayFromZero(double(megabits) * 0.6);
    return QString::number(megabits) + QLatin1Char('M');
}

// Reads ffmpeg's printed description line by line. The first duration and the first video stream
// with a readable size win; one audio stream is enough to set hasAudio. A file that opened but
// shows none of these still gives an info object with its defaults.
std::optional<FfmpegMediaInfo> parseFfmpegMediaInfo(const QString &text)
{
    static const QRegularExpression durationRe(
        QStringLiteral("^\\s*Duration: (\\d+):(\\d{2}):(\\d{2})(?:\\.(\\d{1,6}))?"));
    static const QRegularExpression audioRe(QStringLiteral("^\\s*Stream #\\d+:\\d+.*?: Audio: "));
    static const QRegularExpression videoRe(QStringLiteral("^\\s*Stream #\\d+:\\d+.*?: Video: "));
    // The leading comma and space keep a codec tag such as "(avc1 / 0x31637661)" from being read
    // as a size.
    static const QRegularExpression sizeRe(QStringLiteral(", (\\d{1,5})x(\\d{1,5})(?=[\\s,\\[]|$)"));
    static const QRegularExpression streamRe(QStringLiteral("^\\s*Stream #\\d+:\\d+"));
    static const QRegularExpression matrixRe(QStringLiteral("rotation of (-?\\d+(?:\\.\\d+)?) degrees"));
    static const QRegularExpression rotateRe(QStringLiteral("^\\s*rotate\\s*:\\s*(-?\\d+(?:\\.\\d+)?)\\s*$"));
    static const QRegularExpression lineEnd(QStringLiteral("\\r?\\n"));

    const QStringList lines = text.split(lineEnd);
    // The "Input #" header is the sign that the file was opened; without it the text is only error
    // messages.
    bool opened = false;
    for (const QString &line : lines)
        opened = opened || line.startsWith(QStringLiteral("Input #"));
    if (!opened)
        return std::nullopt;

    FfmpegMediaInfo info;
    std::optional<qint64> duration;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (!duration) {
            const auto m = durationRe.match(line);
            if (m.hasMatch()) {
                // The fraction is padded on the right to six digits to read as microseconds:
                // "00:01:02.50" becomes 500000 and gives 62,500,000 in all. Unpadded, "50" would
                // count as 50 microseconds. A missing fraction becomes zero.
                const QString fraction = m.captured(4).leftJustified(6, QLatin1Char('0'));
                duration = m.captured(1).toLongLong() * 3'600'000'000LL + m.captured(2).toLongLong() * 60'000'000LL
                    + m.captured(3).toLongLong() * 1'000'000LL + fraction.toLongLong();
                continue;
            }
        }
        if (audioRe.match(line).hasMatch()) {
            info.hasAudio = true;
            continue;
        }
        // A video stream without a readable size leaves frameSize empty, so a later video stream
        // can still supply it.
        if (info.frameSize || !videoRe.match(line).hasMatch())
            continue;
        const auto size = sizeRe.match(line);
        if (!size.hasMatch())
            continue;
        int width = size.captured(1).toInt();
        int height = size.captured(2).toInt();
        // Rotation is printed below its stream, so the scan stops at the next stream line;
        // otherwise another stream's rotation could be applied to this one. The first rotation
        // found ends the search.
        for (qsizetype j = i + 1; j < lines.size() && !streamRe.match(lines[j]).hasMatch(); ++j) {
            auto rotation = matrixRe.match(lines[j]);
            if (!rotation.hasMatch())
                rotation = rotateRe.match(lines[j]);
            if (!rotation.hasMatch())
                continue;
            // An odd number of quarter turns swaps the sides: 1920x1080 with -90 degrees gives -1
            // and becomes 1080x1920, while 180 gives 2 and changes nothing. The test is "!= 0"
            // because -1 % 2 is -1 in C++.
            const long long quarters = roundHalfAwayFromZero(rotation.captured(1).toDouble() / 90.0);
            if (quarters % 2 != 0)
                std::swap(width, height);
            break;
        }
        info.frameSize = FfmpegFrameSize {width, height};
    }
    if (duration && *duration > 0)
        info.durationUs = duration;
    return info;
}

FfmpegPipelinedFrames::FfmpegPipelinedFrames(int count, Render render)
    : m_count(count)
    , m_render(std::move(render))
{
}

// Starts renders until six are pending or the count is reached. They are queued by index, so
// frames leave in order even if a later one finishes first.
void FfmpegPipelinedFrames::fill()
{
    while (m_nextIndex < m_count && m_pending.size() < kAhead)
        m_pending.push_back(SharedFuture<QByteArray>::fromTask(m_render(m_nextIndex++)));
}

// The awaited frame stays in the queue until it is ready, so it counts towards the six, and its
// slot is refilled just before the frame is handed out. Calls must not overlap: two waiting at
// once would take the same front frame and then remove two entries.
QCoro::Task<std::optional<QByteArray>> FfmpegPipelinedFrames::next()
{
    fill();
    if (m_pending.empty())
        co_return std::nullopt;
    auto oldest = m_pending.front();
    try {
        QByteArray frame = co_await oldest;
        m_pending.pop_front();
        fill();
        co_return frame;
    } catch (...) {
        // After a failed render the queue is emptied and the index moved to the end, so later
        // calls give none instead of frames that follow a gap.
        m_pending.clear();
        m_nextIndex = m_count;
        throw;
    }
}

FfmpegExportDriver::FfmpegExportDriver(QString ffmpegPath, TimerService &timers)
    : m_ffmpegPath(std::move(ffmpegPath))
    , m_timers(timers)
{
}

// frames is held by reference and the coroutine uses members of the driver, so both must outlive
// the returned task. The cancel signal is turned into a kill, and the abort is thrown only after
// the process has ended.
QCoro::Task<qint64> FfmpegExportDriver::run(FfmpegExportCommand command, FfmpegPipelinedFrames &frames,
    CancelToken cancel, int expectedFrames, std::function<void(int)> onFrame)
{
    QElapsedTimer watch;
    watch.start();
    ffmpegExportLog().info(QStringLiteral("ffmpeg export starting."),
        {{"encoder", ffmpegEncoderName(command.encoder)},
            {"overlay",
                QStringLiteral("%1x%2@%3")
                    .arg(command.width)
                    .arg(command.height)
                    .arg(shortestDouble(command.frameRate))}});
    const QStringList arguments = command.toArguments();
    auto process = FfmpegProcess::create(m_ffmpegPath, arguments, &m_timers);
    // The blend copies every background frame into new memory; with the C library's usual
    // thresholds each copy maps fresh pages and faults them in. Kept on the heap they are reused.
    process->setEnvironmentValue(QStringLiteral("MALLOC_MMAP_THRESHOLD_"), QStringLiteral("67108864"));
    // Both variables must be set before start(), because the C library reads them when the child
    // process starts.
    process->setEnvironmentValue(QStringLiteral("MALLOC_TRIM_THRESHOLD_"), QStringLiteral("268435456"));
    // a 1080p overlay frame is megabytes: through the usual 64 KiB pipe every frame costs both
    // processes about eighty writes, reads and wake-ups
    process->setInputPipeBytes(kInputPipeBytes);
    // and lent rather than copied in: the copy cost our event loop more than painting a frame
    process->spliceInput();
    // Shared between the line callback and this coroutine, which reads it after the process has
    // ended.
    auto tail = std::make_shared<FfmpegStderrTail>();
    process->onStandardErrorLine([tail](const QByteArray &line) { tail->append(line); });
    process->onStandardOutput([](const QByteArray &) {});
    co_await process->start();

    // Tells a kill by cancellation from ffmpeg failing by itself, as the exit alone would look
    // like an ordinary failure. The callback holds the process weakly, so the subscription does
    // not keep it alive.
    auto aborted = std::make_shared<bool>(false);
    std::weak_ptr<FfmpegProcess> weakProcess = process;
    const Subscription cancelled = cancel.onCancel([aborted, weakProcess] {
        *aborted = true;
        if (auto running = weakProcess.lock())
            running->kill();
    });

    const qsizetype frameBytes = command.overlayFrameBytes();
    int framesWritten = 0;
    bool pipeClosed = false;
    std::exception_ptr writeError;
    try {
        for (;;) {
            std::optional<QByteArray> frame = co_await frames.next();
            if (!frame)
                break;
            // Raw video has no frame markers; ffmpeg splits the stream by byte count alone. The
            // check runs before the counter moves, so framesWritten is the zero-based index of the
            // frame in the message.
            if (frame->size() != frameBytes) {
                throw std::invalid_argument(
                    QStringLiteral("Overlay frame %1 is %2 bytes; rawvideo requires exactly %3. "
                                   "A short frame shears every frame after it.")
                        .arg(framesWritten)
                        .arg(frame->size())
                        .arg(frameBytes)
                        .toStdString());
            }
            // Counted and reported before the write, so the total includes a frame whose write
            // finds the pipe closed. An exception from onFrame is treated like a write error.
            ++framesWritten;
            if (onFrame)
                onFrame(framesWritten);
            // The next frame is requested only after this write completes, which ties the pace of
            // rendering to the pace at which frames are taken.
            co_await process->write(std::move(*frame));
        }
    } catch (const FfmpegPipeClosedError &) {
        // Not a failure in itself: the exit code, the error text and the frame count decide
        // further down.
        pipeClosed = true;
    } catch (...) {
        // Kept for later because the process must first be closed and awaited, and co_await is not
        // allowed inside a catch handler.
        writeError = std::current_exception();
    }
    // ffmpeg reads frames until the end of its input, so it has to see the pipe closed before it
    // can finish the file.
    process->closeWriteChannel();
    const FfmpegProcessExit exit = co_await process->finished();

    // Checked first, since a kill also breaks the pipe and spoils the exit code, and would
    // otherwise be reported as one of the failures below.
    if (*aborted) {
        ffmpegExportLog().info(QStringLiteral("ffmpeg export aborted."), {{"framesWritten", framesWritten}});
        throw FfmpegExportAborted();
    }
    // Comes before the exit code because ffmpeg may end normally on the frames it did get, which
    // would hide the real cause.
    if (writeError) {
        // Only the kind of error goes into the log here; the exception itself is passed on
        // unchanged.
        QString type = QStringLiteral("error");
        try {
            std::rethrow_exception(writeError);
        } catch (const std::invalid_argument &) {
            type = QStringLiteral("ArgumentError");
        } catch (const std::exception &e) {
            type = QString::fromLatin1(typeid(e).name());
        } catch (...) {
        }
        ffmpegExportLog().warning(QStringLiteral("ffmpeg export failed while writing frames."),
            {{"type", type}, {"framesWritten", framesWritten}});
        std::rethrow_exception(writeError);
    }
    if (pipeClosed) {
        ffmpegExportLog().info(QStringLiteral("ffmpeg closed its input before the overlay stream ended."),
            {{"exitCode", exit.exitCode}, {"framesWritten", framesWritten}});
    }
    QStringList command0 {m_ffmpegPath};
    command0 << arguments;
    // Built even after a normal exit, because the search for a full disk works on its tail.
    const auto ended = FfmpegExportException::fromStderr(exit.exitCode, command0, tail->lines());
    // ffmpeg can exit 0 after failing to write its trailer to a full disk
    if (exit.exitCode != 0 || ended.isStorageFull()) {
        const auto &failure = ended;
        logFailure(failure, framesWritten);
        throw failure;
    }
    // Allows a shortfall of 5 percent: of 300 expected frames 285 pass and 284 fail. With zero
    // expected frames the check cannot fail.
    if (framesWritten < 0.95 * expectedFrames) {
        ffmpegExportLog().warning(QStringLiteral("ffmpeg finished well short of the planned overlay frames."),
            {{"framesWritten", framesWritten}, {"expectedFrames", expectedFrames}});
        // A short chunk would be checkpointed as done and leave a gap in the export.
        QStringList lines = tail->lines();
        // Added at the end, so the cut to 40 lines drops an older line instead, and finalLine()
        // returns this one. The exit code in this exception is 0.
        lines << QStringLiteral("ffmpeg took %1 of %2 overlay frames").arg(framesWritten).arg(expectedFrames);
        const auto failure = FfmpegExportException::fromStderr(exit.exitCode, command0, lines);
        logFailure(failure, framesWritten);
        throw failure;
    }
    const qint64 elapsed = watch.elapsed();
    ffmpegExportLog().info(
        QStringLiteral("ffmpeg export finished."), {{"framesWritten", framesWritten}, {"elapsedMs", elapsed}});
    co_return elapsed;
}

QCoro::Task<> FfmpegExportDriver::runArguments(QStringList arguments)
{
    const FfmpegRunResult result = co_await runFfmpegToEnd(m_ffmpegPath, arguments);
    QStringList command {m_ffmpegPath};
    command << arguments;
    const auto failure
        = FfmpegExportException::fromStderr(result.exit.exitCode, command, ffmpegTextLines(result.standardError));
    // ffmpeg can exit 0 after failing to write its trailer to a full disk
    if (result.exit.exitCode == 0 && !failure.isStorageFull())
        co_return;
    logFailure(failure);
    throw failure;
}

// The listing is read from standard output, while the text for a failure comes from the error
// output. A time-out adds its own line, as ffmpeg may have printed nothing by then.
QCoro::Task<QSet<QString>> FfmpegExportDriver::probeEncoders()
{
    const QStringList arguments {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")};
    const FfmpegRunResult result = co_await runFfmpegToEnd(m_ffmpegPath, arguments, kListingLimitMs, &m_timers);
    if (result.exit.exitCode != 0) {
        QStringList lines = ffmpegTextLines(result.standardError);
        if (result.exit.timedOut)
            lines << QStringLiteral("did not finish within 20 s");
        const auto failure = FfmpegExportException::fromStderr(result.exit.exitCode, {m_ffmpegPath}, lines);
        logFailure(failure);
        throw failure;
    }
    co_return ffmpegVideoEncoderNames(result.standardOutput);
}

// A failed start, a time-out and a bad exit code all come back as a trial with a reason instead of
// an exception. As in run(), the driver must outlive the task.
QCoro::Task<FfmpegEncoderTrial> FfmpegExportDriver::tryEncoder(
    FfmpegVideoEncoder encoder, CancelToken cancel, int width, int height)
{
    const QStringList arguments = FfmpegEncoderTrialCommand {encoder, width, height}.toArguments();
    auto process = FfmpegProcess::create(m_ffmpegPath, arguments, &m_timers);
    process->setTimeLimit(kTrialLimitMs);
    auto lines = std::make_shared<QStringList>();
    process->onStandardErrorLine([lines](const QByteArray &line) { lines->append(QString::fromUtf8(line)); });
    process->onStandardOutput([](const QByteArray &) {});
    try {
        co_await process->start();
    } catch (const FfmpegProcessStartError &e) {
        co_return FfmpegEncoderTrial {false, QStringLiteral("ffmpeg did not start (error %1)").arg(e.systemError())};
    }
    auto cancelled = std::make_shared<bool>(false);
    std::weak_ptr<FfmpegProcess> weakProcess = process;
    const Subscription stop = cancel.onCancel([cancelled, weakProcess] {
        *cancelled = true;
        if (auto running = weakProcess.lock())
            running->kill();
    });
    process->closeWriteChannel();
    const FfmpegProcessExit exit = co_await process->finished();
    // Cancellation is tested before the time-out and the exit code, so a killed trial is not
    // reported as a fault of the encoder.
    if (*cancelled)
        co_return FfmpegEncoderTrial {true, std::nullopt};
    if (exit.timedOut)
        co_return FfmpegEncoderTrial {false, QStringLiteral("did not finish within 20 s")};
    if (exit.exitCode == 0)
        co_return FfmpegEncoderTrial {};
    co_return FfmpegEncoderTrial {false,
        redactAbsolutePaths(encoderTrialFailure(ffmpegEncoderName(encoder), *lines, exit.exitCode), {m_ffmpegPath})};
}

QCoro::Task<std::optional<FfmpegMediaInfo>> FfmpegExportDriver::probeMedia(QString path)
{
    // An absolute path keeps a relative name with a colon, such as "a:b.mp4", from being read as a
    // protocol prefix.
    const QStringList arguments {
        QStringLiteral("-hide_banner"), QStringLiteral("-i"), QFileInfo(path).absoluteFilePath()};
    const FfmpegRunResult result = co_await runFfmpegToEnd(m_ffmpegPath, arguments, kProbeLimitMs, &m_timers);
    if (result.exit.timedOut)
        co_return std::nullopt;
    // The exit code is not consulted: with an input but no output ffmpeg ends with an error even
    // when it has described the file. The description is printed on the error output.
    co_return parseFfmpegMediaInfo(QString::fromUtf8(result.standardError));
}

// The warning carries only the last line that is not blank; the full tail goes out at debug level.
// framesWritten is logged only for chunk encodes, as the other callers leave it empty.
void FfmpegExportDriver::logFailure(const FfmpegExportException &failure, std::optional<int> framesWritten) const
{
    Json fields {{"exitCode", failure.exitCode()}};
    if (framesWritten)
        fields["framesWritten"] = *framesWritten;
    fields["finalLine"] = failure.finalLine();
    ffmpegExportLog().warning(QStringLiteral("ffmpeg export failed."), fields);
    ffmpegExportLog().debug(QStringLiteral("ffmpeg stderr tail."), {{"stderrTail", failure.stderrTail()}});
}

} // namespace quintrel
