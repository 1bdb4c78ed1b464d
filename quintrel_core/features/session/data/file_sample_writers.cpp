/*
 * Turns GPS, OBD, heart-rate and CAN-Bus samples into CSV files in a session's folder, row by row
 * or in large batches. A writer formats its rows and hands the text to its own SampleFileSink,
 * which opens the file at the first row, flushes by row count or recorded time, and queues an
 * operation when an earlier one is still pending. Counts and other facts reported at close sit
 * behind shared pointers and grow only after their rows were written. One failed write stops the
 * file for good. Sink state has no lock, so calls must come from one thread; only formatting moves
 * to workers.
 */
#include "quintrel_core/features/session/data/file_sample_writers.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_channel.h"
#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/data/heart_rate_sample_file.h"
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session/data/vehicle_sample_file.h"
#include "quintrel_core/platform/parallel_parts.h"
#include "quintrel_core/platform/private_paths.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/serial_queue.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace quintrel {

namespace {

// Measured on the rows' own elapsed time, not on the wall clock, so a source that stalls causes no
// flush until its next row arrives.
constexpr qint64 kFlushAfterMs = 2000;

// The file, its flush policy and the queue that keeps one writer's operations in order.
class SampleFileSink {
public:
    // `header` comes without its newline, which openSink adds. Nothing touches the disk here, so a
    // sink that never gets a row creates no file.
    SampleFileSink(QString target, QString relative, std::string header, int flushRows, QString closedMessage)
        : target_(std::move(target)), relative_(std::move(relative)), header_(std::move(header)), flushRows_(flushRows),
          closedMessage_(std::move(closedMessage))
    {
    }

    // `line` ends with its newline. With nothing queued before it the row is written at once,
    // without a copy or a queued turn.
    template <typename Written>
    static QCoro::Task<> append(const std::shared_ptr<SampleFileSink> &self, const std::string &line, qint64 elapsedMs,
                                Written written)
    {
        // written() runs only after writeLines has returned, so a row that failed to reach the
        // file is not counted. If the row has to queue, appendBlocks copies `line`, which is why a
        // writer may reuse its line buffer for the next row straight away.
        return appendBlocks(self, line, [elapsedMs, written = std::move(written)](SampleFileSink &sink, const std::string &l) {
            sink.writeLines(l, elapsedMs, 1);
            written();
        });
    }

    // Many rows at once: `write(sink, rows)` writes them through writeLines, now when nothing is
    // queued, else after what is, so the whole batch keeps its place among the appends. Only a
    // queued batch copies its rows.
    template <typename Rows, typename Write>
    static QCoro::Task<> appendBlocks(const std::shared_ptr<SampleFileSink> &self, const Rows &rows, Write write)
    {
        // Failures go into the returned task rather than being thrown from the call, so a caller
        // meets them at its co_await whether the rows were written now or in a later turn.
        try {
            self->checkWritable();
            // Writing directly is only right on an idle queue: while a batch is still being
            // formatted on a worker, a direct write would land ahead of rows appended before it.
            if (self->queue_.isIdle()) {
                write(*self, rows);
                return appendedNow();
            }
        } catch (...) {
            return appendFailed(std::current_exception());
        }
        // `rows` is captured by value although the parameter is a reference, because the caller's
        // object may be gone or changed by the time the turn comes.
        auto op = [self, rows, write = std::move(write)]() { return writeBlocksLocked(self, rows, write); };
        return queuedAppend(self, std::move(op));
    }

    // Many rows formatted on a worker: `format()` runs there and returns what `write(sink, formatted)`
    // then writes on the caller's loop, after whatever is queued before it.
    template <typename Format, typename Write>
    static QCoro::Task<> appendFormatted(const std::shared_ptr<SampleFileSink> &self, Format format, Write write)
    {
        // This path takes a queue turn even when the queue is idle, since the formatting is
        // awaited. A later append then finds the queue busy and waits behind the batch instead of
        // overtaking it.
        try {
            self->checkWritable();
        } catch (...) {
            return appendFailed(std::current_exception());
        }
        auto op = [self, format = std::move(format), write = std::move(write)]() {
            return formatThenWriteLocked(self, format, write);
        };
        return queuedAppend(self, std::move(op));
    }

    // `lines` holds `rows` whole lines; `elapsedMs` is the last one's.
    void writeLines(const std::string &lines, qint64 elapsedMs, int rows)
    {
        writeLines(lines.data(), static_cast<qsizetype>(lines.size()), elapsedMs, rows);
    }

    // A second close queues nothing.
    static QCoro::Task<> close(std::shared_ptr<SampleFileSink> self)
    {
        if (self->closed_)
            co_return;
        // Set before the close gets its turn: appends made after this call are refused, while
        // those already queued are still written ahead of the closing.
        self->closed_ = true;
        auto op = [self]() { return closeLocked(self); };
        auto queued = self->queue_.run(std::move(op));
        co_await std::move(queued);
    }

    // Asks the disk rather than sink_, which is null both before the first row and after the
    // close.
    std::optional<QString> resultPath() const
    {
        return QFileInfo::exists(target_) ? std::optional<QString>(relative_) : std::nullopt;
    }
    // Bytes still in QFile's buffer are missing from this size, so the writers read it only after
    // their close has ended. A file that does not exist counts as 0.
    qint64 resultSize() const
    {
        const QFileInfo info(target_);
        return info.exists() ? info.size() : 0;
    }

private:
    // closed_ is tested first, so a writer that is both closed and failed reports being closed.
    void checkWritable() const
    {
        if (closed_)
            throw SampleWriterStateError(closedMessage_.toStdString());
        if (failure_)
            throw SampleWriterStateError(("An earlier write to " + relative_ + " failed: " + *failure_).toStdString());
    }

    static QCoro::Task<> appendedNow() { co_return; }

    // The co_return after the throw is never reached, but it makes this function a coroutine.
    // Without it the exception would leave the call directly instead of travelling in the task.
    static QCoro::Task<> appendFailed(std::exception_ptr failure)
    {
        std::rethrow_exception(failure);
        co_return;
    }

    // `self` is taken by value, so the coroutine frame keeps the sink alive until the queued turn
    // has ended, even if the writer is destroyed meanwhile.
    template <typename Op>
    static QCoro::Task<> queuedAppend(std::shared_ptr<SampleFileSink> self, Op op)
    {
        auto queued = self->queue_.run(std::move(op));
        co_await std::move(queued);
    }

    // Runs as one queue turn. Its parameters are values because they then live in the coroutine
    // frame and do not depend on the lambda that started it.
    template <typename Rows, typename Write>
    static QCoro::Task<> writeBlocksLocked(std::shared_ptr<SampleFileSink> self, Rows rows, Write write)
    {
        write(*self, rows);
        co_return;
    }

    // Keeps its queue turn for the whole of the formatting, so neither a later append nor the
    // close can reach the file between the start of the worker and the write. The worker itself
    // never touches the sink; `write` runs after the co_await.
    template <typename Format, typename Write>
    static QCoro::Task<> formatThenWriteLocked(std::shared_ptr<SampleFileSink> self, Format format, Write write)
    {
        auto formatting = runOnWorker(std::move(format));
        const auto formatted = co_await std::move(formatting);
        write(*self, formatted);
    }

    // All row text passes through here. The failure check is repeated because an operation queued
    // while all was well may get its turn after an earlier one failed. Whatever is thrown while
    // opening, writing or flushing is kept in failure_, which nothing clears, and is then passed
    // on.
    void writeLines(const char *data, qsizetype size, qint64 elapsedMs, int rows)
    {
        if (failure_)
            throw SampleWriterStateError(("An earlier write to " + relative_ + " failed: " + *failure_).toStdString());
        try {
            QFile &file = openSink();
            // A short write counts as a failure as well, since it would leave a line cut in the
            // middle.
            if (file.write(data, size) != size)
                throw std::runtime_error(("Cannot write " + relative_ + ": " + file.errorString()).toStdString());
            flushIfDue(file, elapsedMs, rows);
        } catch (const std::exception &error) {
            // Later rows would leave a silent gap in the file; refuse them instead.
            failure_ = QString::fromUtf8(error.what());
            throw;
        }
    }

    // The file is flushed and closed even when an earlier write failed, and only then is the
    // failure thrown. An earlier failure is kept in preference to a flush error, as it came first.
    // A sink that never opened its file has nothing to close and ends normally.
    static QCoro::Task<> closeLocked(std::shared_ptr<SampleFileSink> self)
    {
        std::unique_ptr<QFile> sink = std::move(self->sink_);
        if (sink) {
            const bool flushed = sink->flush();
            // Read before close(), which clears the device's error text.
            const QString error = sink->errorString();
            sink->close();
            if (!flushed && !self->failure_)
                self->failure_ = error;
        }
        if (self->failure_)
            throw SampleWriterStateError(("Writing " + self->relative_ + " failed: " + *self->failure_).toStdString());
        co_return;
    }

    // Opens the file at the first row and returns the same one afterwards. sink_ is set only once
    // folder, permissions and header have all succeeded, so a set sink_ means a file whose header
    // line has been handed over.
    QFile &openSink()
    {
        if (sink_)
            return *sink_;
        if (const auto failure = makePrivateFolder(QFileInfo(target_).absolutePath()))
            throw std::runtime_error(("Cannot create the folder of " + relative_ + ": " + *failure).toStdString());
        // The user's telemetry is theirs alone, as the folder is.
        auto file = std::make_unique<QFile>(target_);
        // The permissions given to open apply only to a file it creates; setPermissions covers one
        // that already existed and is truncated here.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || !file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw std::runtime_error(("Cannot open " + relative_ + ": " + file->errorString()).toStdString());
        const QByteArray header = QByteArray::fromStdString(header_) + '\n';
        if (file->write(header) != header.size())
            throw std::runtime_error(("Cannot write " + relative_ + ": " + file->errorString()).toStdString());
        sink_ = std::move(file);
        return *sink_;
    }

    // A flush is due at flushRows_ unflushed rows or kFlushAfterMs after the last flush, whichever
    // comes first. With flushRows_ at 20 and a row every 50 ms from 0, the 20th row flushes at 950
    // ms. With rows at 0, 1000 and 2000 ms the third one flushes, because 2000 - 0 is no longer
    // below the limit.
    void flushIfDue(QFile &file, qint64 elapsedMs, int rows)
    {
        rowsSinceFlush_ += rows;
        // The first row starts the clock at its own elapsed time, so a file whose rows begin late
        // in the session does not count the time before them.
        if (!flushElapsedMs_)
            flushElapsedMs_ = elapsedMs;
        if (rowsSinceFlush_ < flushRows_ && elapsedMs - *flushElapsedMs_ < kFlushAfterMs)
            return;
        rowsSinceFlush_ = 0;
        flushElapsedMs_ = elapsedMs;
        if (!file.flush())
            throw std::runtime_error(("Cannot flush " + relative_ + ": " + file.errorString()).toStdString());
    }

    // The path that is opened; relative_ is the one shown in results and error messages.
    QString target_;
    QString relative_;
    std::string header_;
    int flushRows_;
    QString closedMessage_;
    // Keeps in order what cannot be done at once: waiting rows, batches formatted on a worker, and
    // the close.
    SerialQueue queue_;
    std::unique_ptr<QFile> sink_;
    int rowsSinceFlush_ = 0;
    // Elapsed time of the row that last caused a flush, or of the first row until then; empty
    // before any row.
    std::optional<qint64> flushElapsedMs_;
    bool closed_ = false;
    // The first failure. Once it is set, appends and queued writes are refused and the close
    // throws it.
    std::optional<QString> failure_;
};

// Builds both forms of the path: the one below `dataFolder` for opening, and the relative one for
// results and messages. A folder that cannot be made raises nothing here; openSink tries again and
// throws then.
std::shared_ptr<SampleFileSink> makeSink(const QString &dataFolder, const QString &storageKey, const char *fileName,
                                         std::string header, int flushRows, const char *closedMessage)
{
    const QString relative = sessionRelativeDirectory(storageKey) + QLatin1Char('/') + QLatin1String(fileName);
    makePrivateFolder(QDir(dataFolder).filePath(sessionRelativeDirectory(storageKey))); // said when the file opens
    return std::make_shared<SampleFileSink>(QDir(dataFolder).filePath(relative), relative, std::move(header), flushRows,
                                            QString::fromUtf8(closedMessage));
}

// Rows formatted per write: one flush per block instead of one per twenty rows, and a buffer
// small enough to stay in the cache.
constexpr int kRowsPerBlock = 1024;

// Writes rows [0, count) in blocks of whole lines; `written(from, to)` follows each block.
template <typename AppendLine, typename ElapsedAt, typename Written>
void writeInBlocks(SampleFileSink &sink, int count, const AppendLine &appendLine, const ElapsedAt &elapsedAt,
                   const Written &written)
{
    std::string block;
    for (int from = 0; from < count; from += kRowsPerBlock) {
        // The last block may be short: 2500 rows give 0 to 1024, 1024 to 2048 and 2048 to 2500,
        // `to` being exclusive. If a block fails, the ones before it stay written and counted and
        // the later ones are not tried. With no rows the file is not even opened.
        const int to = std::min(count, from + kRowsPerBlock);
        block.clear();
        for (int i = from; i < to; ++i) {
            appendLine(block, i);
            block += '\n';
        }
        sink.writeLines(block, elapsedAt(to - 1), to - from);
        written(from, to);
    }
}

// From this many rows a batch is formatted on workers, its blocks side by side; below it the
// hand-over costs more than it saves.
constexpr int kParallelFormatRows = 8 * kRowsPerBlock;

// Rows [0, count) as blocks of kRowsPerBlock whole lines, formatted on the pool.
template <typename AppendLine>
std::vector<std::string> formatBlocksInParallel(int count, const AppendLine &appendLine)
{
    // Rounded up: 8192 rows make 8 blocks, 8193 make 9 with a single row in the last.
    std::vector<std::string> blocks(static_cast<std::size_t>((count + kRowsPerBlock - 1) / kRowsPerBlock));
    // Parts may run at the same time, and each stores only its own blocks[b], so no lock is
    // needed. `appendLine` is called from several threads and must not change anything they share,
    // except a slot that belongs to row i.
    runParallelParts(static_cast<int>(blocks.size()), [&](int b) {
        // Made in a string of its own: the strings side by side in blocks share cache lines,
        // and every append writes a length.
        std::string block;
        const int from = b * kRowsPerBlock;
        const int to = std::min(count, from + kRowsPerBlock);
        for (int i = from; i < to; ++i) {
            appendLine(block, i);
            block += '\n';
        }
        blocks[static_cast<std::size_t>(b)] = std::move(block);
    });
    return blocks;
}

// Writes blocks made by formatBlocksInParallel, each as writeInBlocks would have.
template <typename ElapsedAt, typename Written>
void writeFormattedBlocks(SampleFileSink &sink, int count, const std::vector<std::string> &blocks,
                          const ElapsedAt &elapsedAt, const Written &written)
{
    // Repeats the from and to arithmetic of formatBlocksInParallel, so `count` must be the count
    // the blocks were made from; otherwise the text and the row ranges drift apart.
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const int from = static_cast<int>(b) * kRowsPerBlock;
        const int to = std::min(count, from + kRowsPerBlock);
        sink.writeLines(blocks[b], elapsedAt(to - 1), to - from);
        written(from, to);
    }
}

// Rows formatted and written together when a long table is appended: enough blocks for the pool,
// a few megabytes of text.
constexpr int kFormatWindowRows = 64 * kRowsPerBlock;

// Every task awaited in order; the first failure is rethrown once all have ended.
QCoro::Task<> allOf(std::vector<QCoro::Task<>> tasks)
{
    // Leaving at the first failure would tell the caller that the batch had ended while later
    // windows were still queued. After a failed write those still take their turns and are refused
    // by the sink, but only the first error is passed on.
    std::exception_ptr failure;
    for (auto &task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Lets go of `value` on the worker pool, not waited for.
template <typename T>
void releaseOnPool(T value)
{
    // The pool's job is held in a std::function, which must be copyable. Through the pointer a
    // copy of the job shares the value instead of duplicating it.
    auto held = std::make_shared<T>(std::move(value));
    QThreadPool::globalInstance()->start([held]() mutable { held.reset(); });
}

// The sink and the count are shared with the lambdas handed to the sink, so rows still queued are
// written and counted even when the writer itself is gone. The other writers here do the same.
class FileGpsSampleWriter : public GpsSampleWriter {
public:
    explicit FileGpsSampleWriter(std::shared_ptr<SampleFileSink> sink) : sink_(std::move(sink)) {}

    QCoro::Task<> append(const SessionGpsSample &sample) override
    {
        line_.clear();
        appendGpsSampleLine(line_, sample);
        line_ += '\n';
        auto count = count_;
        return SampleFileSink::append(sink_, line_, sample.elapsedMs(), [count] { ++*count; });
    }

    QCoro::Task<> appendAll(const GpsSampleList &rows) override
    {
        if (rows.size() >= kParallelFormatRows) {
            // One list serves the lambdas of all windows, when formatting and when writing. It is
            // const because several workers read it at once.
            auto shared = std::make_shared<const GpsSampleList>(rows);
            // A window of rows at a time, each queued now: a long log's text is made and written
            // a window at a time, never held whole beside its rows.
            std::vector<QCoro::Task<>> windows;
            const int total = int(rows.size());
            // 150000 rows make windows of 65536, 65536 and 18928 rows, starting at 0, 65536 and
            // 131072. They are all queued before this call returns, so a later append or close
            // goes behind the whole batch.
            for (int first = 0; first < total; first += kFormatWindowRows) {
                const int count = std::min(total - first, kFormatWindowRows);
                windows.push_back(SampleFileSink::appendFormatted(
                    sink_,
                    [shared, first, count] {
                        const GpsSampleList &all = *shared;
                        // Inside a window the row numbers start at 0 again; `first` maps them back
                        // to the whole list.
                        return formatBlocksInParallel(count, [&all, first](std::string &out, int i) { appendGpsSampleLine(out, all[first + i]); });
                    },
                    [shared, first, count, written = count_](SampleFileSink &sink, const std::vector<std::string> &blocks) {
                        const GpsSampleList &all = *shared;
                        writeFormattedBlocks(
                            sink, count, blocks, [&all, first](int i) { return all[first + i].elapsedMs(); },
                            [&written](int from, int to) { *written += to - from; });
                    }));
            }
            return allOf(std::move(windows));
        }
        return SampleFileSink::appendBlocks(sink_, rows, [count = count_](SampleFileSink &sink, const GpsSampleList &all) {
            writeInBlocks(
                sink, all.size(), [&all](std::string &out, int i) { appendGpsSampleLine(out, all[i]); },
                [&all](int i) { return all[i].elapsedMs(); }, [&count](int from, int to) { *count += to - from; });
        });
    }

    // Both pointers are copied into the coroutine frame, because the writer may be destroyed while
    // the close waits. The count is read after the wait, when queued rows have been added to it.
    // If the close fails, its exception ends this call and there is no result.
    QCoro::Task<GpsSampleFileResult> close() override
    {
        auto sink = sink_;
        auto count = count_;
        co_await SampleFileSink::close(sink);
        co_return GpsSampleFileResult{sink->resultPath(), sink->resultSize(), *count};
    }

private:
    std::shared_ptr<SampleFileSink> sink_;
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
    std::string line_;
};

// Describes the rows that reached the file, not those that were offered.
struct ObdFacts {
    int count = 0;
    SessionGearSource gearSource = SessionGearSource::none;
    std::optional<SessionCaptureClock> captureClock;
};

// What one written row adds to its file's facts.
struct ObdRowFacts {
    SessionGearSource gear = SessionGearSource::none;
    std::optional<SessionCaptureClock> clock;
    bool gap = false;

    ObdRowFacts() = default;
    // Takes what it needs out of the sample, so a queued append can apply these facts later
    // without keeping the sample.
    explicit ObdRowFacts(const SessionTelemetrySample &sample)
        : gear(gearSourceForSample(sample)), clock(captureClockForSample(sample)), gap(sample.isGap())
    {
    }

    // An obd gear source wins for good, synthetic replaces none, and none changes nothing:
    // synthetic, none, obd, synthetic ends as obd. The device clock sticks in the same way; until
    // one is seen, the latest known clock holds. Gap rows are written but not counted, so ten rows
    // with two gaps give a count of 8, though the gear and clock of a gap row still matter.
    void addTo(ObdFacts &facts) const
    {
        if (gear == SessionGearSource::obd || facts.gearSource == SessionGearSource::obd)
            facts.gearSource = SessionGearSource::obd;
        else if (gear == SessionGearSource::synthetic)
            facts.gearSource = SessionGearSource::synthetic;
        if (facts.captureClock != SessionCaptureClock::device && clock)
            facts.captureClock = clock;
        if (!gap)
            ++facts.count;
    }
};

class FileObdSampleWriter : public ObdSampleWriter {
public:
    explicit FileObdSampleWriter(std::shared_ptr<SampleFileSink> sink) : sink_(std::move(sink)) {}

    QCoro::Task<> append(const SessionTelemetrySample &sample) override
    {
        line_.clear();
        appendObdSampleLine(line_, sample);
        line_ += '\n';
        auto facts = facts_;
        const ObdRowFacts row(sample);
        return SampleFileSink::append(sink_, line_, sample.elapsedMs(), [facts, row] { row.addTo(*facts); });
    }

    QCoro::Task<> appendAll(std::vector<SessionTelemetrySample> rows) override
    {
        if (rows.size() >= std::size_t(kParallelFormatRows)) {
            struct Formatted {
                std::vector<std::string> blocks;
                std::vector<ObdRowFacts> facts;
            };
            auto shared = std::make_shared<const std::vector<SessionTelemetrySample>>(std::move(rows));
            return SampleFileSink::appendFormatted(
                sink_,
                [shared] {
                    const auto &all = *shared;
                    Formatted formatted;
                    // Sized before the parallel part, so that each row fills its own slot. Growing
                    // the vector from several threads would be a data race.
                    formatted.facts.resize(all.size());
                    formatted.blocks = formatBlocksInParallel(static_cast<int>(all.size()), [&all, &formatted](std::string &out, int i) {
                        const auto at = static_cast<std::size_t>(i);
                        appendObdSampleLine(out, all[at]);
                        formatted.facts[at] = ObdRowFacts(all[at]);
                    });
                    return formatted;
                },
                [shared, facts = facts_](SampleFileSink &sink, const Formatted &formatted) {
                    const auto &all = *shared;
                    writeFormattedBlocks(
                        sink, static_cast<int>(all.size()), formatted.blocks,
                        [&all](int i) { return all[static_cast<std::size_t>(i)].elapsedMs(); },
                        [&formatted, &facts](int from, int to) {
                            // Merged after the block is written and in row order, since the clock
                            // kept may depend on which row came last. Doing it here also keeps
                            // facts_ away from the workers.
                            for (int i = from; i < to; ++i)
                                formatted.facts[static_cast<std::size_t>(i)].addTo(*facts);
                        });
                });
        }
        return SampleFileSink::appendBlocks(
            sink_, rows, [facts = facts_](SampleFileSink &sink, const std::vector<SessionTelemetrySample> &all) {
                const auto row = [&all](int i) -> const SessionTelemetrySample & { return all[static_cast<std::size_t>(i)]; };
                writeInBlocks(
                    sink, static_cast<int>(all.size()), [&row](std::string &out, int i) { appendObdSampleLine(out, row(i)); },
                    [&row](int i) { return row(i).elapsedMs(); },
                    [&row, &facts](int from, int to) {
                        for (int i = from; i < to; ++i)
                            ObdRowFacts(row(i)).addTo(*facts);
                    });
            });
    }

    QCoro::Task<ObdSampleFileResult> close() override
    {
        auto sink = sink_;
        auto facts = facts_;
        co_await SampleFileSink::close(sink);
        co_return ObdSampleFileResult{sink->resultPath(), sink->resultSize(), facts->count, 20, facts->gearSource,
                                      facts->captureClock};
    }

private:
    std::shared_ptr<SampleFileSink> sink_;
    std::shared_ptr<ObdFacts> facts_ = std::make_shared<ObdFacts>();
    std::string line_;
};

// firstMs and lastMs are the elapsed times of the first and last written rows, and both stay empty
// while count is 0.
struct HeartRateFacts {
    int count = 0;
    std::optional<qint64> firstMs;
    std::optional<qint64> lastMs;
};

class FileHeartRateSampleWriter : public HeartRateSampleWriter {
public:
    explicit FileHeartRateSampleWriter(std::shared_ptr<SampleFileSink> sink) : sink_(std::move(sink)) {}

    QCoro::Task<> append(const SessionHeartRateSample &sample) override
    {
        line_.clear();
        appendHeartRateSampleLine(line_, sample);
        line_ += '\n';
        auto facts = facts_;
        const qint64 elapsed = sample.elapsedMs();
        return SampleFileSink::append(sink_, line_, elapsed, [facts, elapsed] {
            ++facts->count;
            if (!facts->firstMs)
                facts->firstMs = elapsed;
            facts->lastMs = elapsed;
        });
    }

    QCoro::Task<HeartRateSampleFileResult> close() override
    {
        auto sink = sink_;
        auto facts = facts_;
        co_await SampleFileSink::close(sink);
        // Worked out after the close, so that rows which were still queued are part of the span
        // and the count.
        const auto channel = HeartRateChannel::fromCadence(facts->firstMs, facts->lastMs, facts->count);
        co_return HeartRateSampleFileResult{sink->resultPath(), sink->resultSize(), facts->count,
                                            channel.nominalSampleRateHz()};
    }

private:
    std::shared_ptr<SampleFileSink> sink_;
    std::shared_ptr<HeartRateFacts> facts_ = std::make_shared<HeartRateFacts>();
    std::string line_;
};

class FileCanBusSampleWriter : public CanBusSampleWriter {
public:
    // `keys` sets the columns of each line and must follow the channel order of the header, or
    // values would stand under the wrong names.
    FileCanBusSampleWriter(std::shared_ptr<SampleFileSink> sink, QStringList keys)
        : sink_(std::move(sink)), keys_(std::move(keys))
    {
    }

    QCoro::Task<> append(const SessionCanBusSample &sample) override
    {
        line_.clear();
        appendCanBusSampleLine(line_, sample, keys_);
        line_ += '\n';
        auto count = count_;
        return SampleFileSink::append(sink_, line_, sample.elapsedMs, [count] { ++*count; });
    }

    QCoro::Task<> appendAll(std::vector<SessionCanBusSample> rows) override
    {
        // A copy of its own, so that queued work does not reach into the writer, which may be gone
        // by then.
        const auto keys = std::make_shared<const QStringList>(keys_);
        // Takes the vector when called instead of capturing `rows`, because a queued batch is
        // written from its copy and a large one from `shared`. The accessor it returns refers to
        // that vector and must not outlive it.
        const auto elapsedAt = [](const std::vector<SessionCanBusSample> &all) {
            return [&all](int i) { return all[static_cast<std::size_t>(i)].elapsedMs; };
        };
        const auto counted = [count = count_](int from, int to) { *count += to - from; };
        if (rows.size() >= std::size_t(kParallelFormatRows)) {
            // Not const, unlike the shared rows of the GPS and OBD writers, so that the rows can
            // be taken out after the write.
            auto shared = std::make_shared<std::vector<SessionCanBusSample>>(std::move(rows));
            return SampleFileSink::appendFormatted(
                sink_,
                [shared, keys] {
                    const auto &all = *shared;
                    return formatBlocksInParallel(static_cast<int>(all.size()), [&all, &keys](std::string &out, int i) {
                        appendCanBusSampleLine(out, all[static_cast<std::size_t>(i)], *keys);
                    });
                },
                [shared, elapsedAt, counted](SampleFileSink &sink, const std::vector<std::string> &blocks) {
                    writeFormattedBlocks(sink, static_cast<int>(shared->size()), blocks, elapsedAt(*shared), counted);
                    // A map a row: freeing a long batch here held the loop up about as long as
                    // writing it.
                    releaseOnPool(std::exchange(*shared, {}));
                });
        }
        return SampleFileSink::appendBlocks(
            sink_, rows, [keys, elapsedAt, counted](SampleFileSink &sink, const std::vector<SessionCanBusSample> &all) {
                writeInBlocks(
                    sink, static_cast<int>(all.size()),
                    [&all, &keys](std::string &out, int i) { appendCanBusSampleLine(out, all[static_cast<std::size_t>(i)], *keys); },
                    elapsedAt(all), counted);
            });
    }

    QCoro::Task<CanBusSampleFileResult> close() override
    {
        auto sink = sink_;
        auto count = count_;
        co_await SampleFileSink::close(sink);
        co_return CanBusSampleFileResult{sink->resultPath(), sink->resultSize(), *count};
    }

private:
    std::shared_ptr<SampleFileSink> sink_;
    QStringList keys_;
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
    std::string line_;
};

} // namespace

// The number is the sink's flush row count: 20 here and for OBD, 10 for heart rate and 25 for
// CAN-Bus. The message is what an append after the close reports.
std::shared_ptr<GpsSampleWriter> openFileGpsSampleWriter(const QString &dataFolder, const QString &storageKey)
{
    return std::make_shared<FileGpsSampleWriter>(
        makeSink(dataFolder, storageKey, "gps.csv", kGpsCsvHeader, 20, "GPS sample writer is closed."));
}

std::shared_ptr<ObdSampleWriter> openFileObdSampleWriter(const QString &dataFolder, const QString &storageKey)
{
    return std::make_shared<FileObdSampleWriter>(
        makeSink(dataFolder, storageKey, "obd.csv", kObdCsvHeader, 20, "OBD sample writer is closed."));
}

std::shared_ptr<HeartRateSampleWriter> openFileHeartRateSampleWriter(const QString &dataFolder, const QString &storageKey)
{
    return std::make_shared<FileHeartRateSampleWriter>(makeSink(dataFolder, storageKey, "heart_rate.csv",
                                                                kHeartRateCsvHeader, 10,
                                                                "Heart-rate sample writer is closed."));
}

std::shared_ptr<CanBusSampleWriter> openFileCanBusSampleWriter(const QString &dataFolder, const QString &storageKey,
                                                               const QStringList &channelNames)
{
    // The header is made from the full channel names and the lines from these keys, both taken
    // from channelNames in its order. Each name adds one key, repeats included, so no column is
    // dropped.
    QStringList keys;
    for (const auto &name : channelNames)
        keys.append(splitCanBusChannelName(name).key);
    return std::make_shared<FileCanBusSampleWriter>(
        makeSink(dataFolder, storageKey, "can_bus.csv", canBusCsvHeader(channelNames), 25,
                 "CAN-Bus sample writer is closed."),
        std::move(keys));
}

} // namespace quintrel
