#pragma once

#include "quintrel_core/features/session/data/csv_row_parts.h"
#include "quintrel_core/features/session/domain/telemetry_bytes_watcher.h"

#include <QtCore/QThreadPool>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace quintrel {

// Decodes the rows of CSV bytes while they are still being written: each time a part of at
// least partBytes of whole lines is in, it starts on the worker pool with a decoder of its own,
// so that decoding keeps pace with whatever writes the bytes. Any cut at line ends decodes the
// same rows as decodeCsvRowParts; finish() decodes the rest and answers the decoders in order.
template <typename Decoder>
class CsvRowPartsInFlight final : public TelemetryBytesWatcher {
public:
    // A decoder for the rows under a header, or none when the header does not suit it.
    using MakeDecoder = std::function<std::optional<Decoder>(const QStringList &header)>;

    CsvRowPartsInFlight(MakeDecoder makeDecoder, qsizetype partBytes)
        : m_makeDecoder(std::move(makeDecoder))
        , m_partBytes(partBytes)
        , m_state(std::make_shared<State>())
    {
    }
    // Parts still queued are dropped, not run: their bytes may be gone.
    ~CsvRowPartsInFlight() override { waitForParts(false); }
    CsvRowPartsInFlight(const CsvRowPartsInFlight &) = delete;
    CsvRowPartsInFlight &operator=(const CsvRowPartsInFlight &) = delete;

    void grew(const char *data, qsizetype length) override
    {
        if (m_off)
            return;
        if (!m_prototype && !mapHeader(data, length))
            return;
        while (length - m_cut > m_partBytes) {
            const char *from = data + m_cut + m_partBytes;
            const void *lineEnd = std::memchr(from, '\n', static_cast<std::size_t>(data + length - from));
            if (!lineEnd)
                return;
            const qsizetype end = static_cast<const char *>(lineEnd) - data + 1;
            launch(data, m_cut, end);
            m_cut = end;
        }
    }

    void moving() override { waitForParts(true); }

    void discarded() override
    {
        waitForParts(true);
        m_state = std::make_shared<State>();
        m_prototype.reset();
        m_cut = 0;
        m_off = false;
    }

    // The decoders of every part of the whole bytes, the ones not yet decoded decoded now; the
    // bytes must be the ones watched, whole. None when the rows cannot be cut into parts here
    // (too few bytes, a CR line end, a header the decoder does not take): decode them whole
    // then. Throws the first decode error as decodeCsvRowParts does.
    std::optional<std::vector<Decoder>> finish(const QByteArray &bytes)
    {
        waitForParts(true);
        if (parallelPartCount(bytes.size(), kCsvMinimumPartBytes) < 2)
            return std::nullopt;
        if (m_off || bytes.size() < m_cut)
            return std::nullopt;
        if (!m_prototype && !mapHeader(bytes.constData(), bytes.size()))
            return std::nullopt;
        // The rest, cut again so that it decodes on several threads.
        const char *data = bytes.constData();
        const qsizetype restBytes = bytes.size() - m_cut;
        const int restParts = parallelPartCount(restBytes, kCsvMinimumPartBytes / 8);
        const qsizetype step = restBytes / restParts + 1;
        std::vector<std::pair<qsizetype, qsizetype>> rest;
        for (qsizetype at = m_cut; at < bytes.size();) {
            qsizetype cut = at + std::min(step, bytes.size() - at);
            if (cut < bytes.size()) {
                const void *lineEnd = std::memchr(data + cut, '\n', static_cast<std::size_t>(bytes.size() - cut));
                cut = lineEnd ? static_cast<const char *>(lineEnd) - data + 1 : bytes.size();
            }
            rest.emplace_back(at, cut);
            at = cut;
        }
        std::vector<Decoder> decoders;
        std::vector<CsvRowPartOutcome> outcomes;
        for (Part &part : m_state->parts) {
            if (part.failure)
                std::rethrow_exception(part.failure);
            decoders.push_back(std::move(part.decoder));
            outcomes.push_back(std::move(part.outcome));
        }
        const std::size_t first = decoders.size();
        decoders.resize(first + rest.size(), *m_prototype);
        outcomes.resize(first + rest.size());
        runParallelParts(static_cast<int>(rest.size()), [&](int i) {
            const auto index = first + static_cast<std::size_t>(i);
            outcomes[index] = decodeCsvRowPart(decoders[index], data + rest[std::size_t(i)].first, data + rest[std::size_t(i)].second);
        });
        m_off = true;
        if (!checkCsvRowPartOutcomes(outcomes))
            return std::nullopt;
        return decoders;
    }

private:
    struct Part {
        explicit Part(Decoder d)
            : decoder(std::move(d))
        {
        }
        const char *begin = nullptr;
        const char *end = nullptr;
        Decoder decoder;
        CsvRowPartOutcome outcome;
        std::exception_ptr failure;
        std::atomic<bool> claimed {false};
    };
    // Shared with the pool's helpers, of which a late one may start after everything ended.
    struct State {
        std::mutex mutex;
        std::condition_variable allEnded;
        std::deque<Part> parts; // grows on the writing thread only; parts never move
        std::size_t ended = 0; // guarded by mutex
    };

    bool mapHeader(const char *data, qsizetype length)
    {
        const void *headerEnd = std::memchr(data, '\n', static_cast<std::size_t>(length));
        if (!headerEnd)
            return false;
        const qsizetype headerLength = static_cast<const char *>(headerEnd) - data;
        if (std::memchr(data, '\r', static_cast<std::size_t>(headerLength))) {
            m_off = true;
            return false;
        }
        m_prototype = m_makeDecoder(QString::fromUtf8(data, headerLength).split(QLatin1Char(',')));
        if (!m_prototype) {
            m_off = true;
            return false;
        }
        m_cut = headerLength + 1;
        return true;
    }

    static void run(State &state, Part &part, bool decode = true)
    {
        try {
            if (decode)
                part.outcome = decodeCsvRowPart(part.decoder, part.begin, part.end);
        } catch (...) {
            part.failure = std::current_exception();
        }
        const std::lock_guard lock(state.mutex);
        if (++state.ended == state.parts.size())
            state.allEnded.notify_all();
    }

    void launch(const char *data, qsizetype begin, qsizetype end)
    {
        Part *part = nullptr;
        {
            const std::lock_guard lock(m_state->mutex);
            part = &m_state->parts.emplace_back(*m_prototype);
        }
        part->begin = data + begin;
        part->end = data + end;
        QThreadPool::globalInstance()->start([state = m_state, part] {
            if (!part->claimed.exchange(true))
                run(*state, *part);
        });
    }

    // Parts still queued run here (or are dropped), so that no wait depends on a pool with no
    // thread free.
    void waitForParts(bool runQueued)
    {
        State &state = *m_state;
        for (Part &part : state.parts) {
            if (!part.claimed.exchange(true))
                run(state, part, runQueued);
        }
        std::unique_lock lock(state.mutex);
        state.allEnded.wait(lock, [&] { return state.ended == state.parts.size(); });
    }

    MakeDecoder m_makeDecoder;
    qsizetype m_partBytes;
    std::shared_ptr<State> m_state;
    std::optional<Decoder> m_prototype;
    qsizetype m_cut = 0;
    bool m_off = false;
};

} // namespace quintrel
