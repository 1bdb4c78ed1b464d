#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QThreadPool;

namespace quintrel {

// A few threads borrowed from a pool for as long as this lives, running the jobs given to them
// in turn. The same threads run every job, so what a thread keeps of its own (painters, chrome,
// shaped text) stays warm from frame to frame. Borrowed from Qt's global pool, they are threads
// Qt's raster engine fills large areas on itself: on any other thread it hands the rows of
// each large fill to that pool and waits for them, which costs more than the fill.
// The pool's room for other work stays as it was: each borrowed thread adds one to it.
class FfmpegOverlayPaintThreads {
public:
    FfmpegOverlayPaintThreads(QThreadPool &pool, int threads);
    // Runs the jobs still queued, then waits until every borrowed thread is given back.
    ~FfmpegOverlayPaintThreads();
    FfmpegOverlayPaintThreads(const FfmpegOverlayPaintThreads &) = delete;
    FfmpegOverlayPaintThreads &operator=(const FfmpegOverlayPaintThreads &) = delete;

    // Runs fn on one of the threads and resumes the caller on its own event loop with the
    // result, or with fn's exception rethrown. fn gets values and immutable shared data only.
    template <typename F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F &>>
    {
        using R = std::invoke_result_t<F &>;
        auto shared = std::make_shared<F>(std::move(fn));
        if constexpr (std::is_void_v<R>) {
            auto job = runJob([shared] { (*shared)(); });
            co_await job;
        } else {
            auto result = std::make_shared<std::optional<R>>();
            auto job = runJob([shared, result] { result->emplace((*shared)()); });
            co_await job;
            co_return std::move(**result);
        }
    }

private:
    struct State;

    QCoro::Task<> runJob(std::function<void()> job);

    std::shared_ptr<State> m_state;
};

} // namespace quintrel
