#pragma once

#include "quintrel_core/features/chase_map/data/chase_frame_cache.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quintrel {

class ChaseMapTileCache;

class MapboxChaseFramePrerenderCancelled : public std::runtime_error {
public:
    MapboxChaseFramePrerenderCancelled()
        : std::runtime_error("MapboxChaseFramePrerenderCancelled")
    {
    }
};

struct MapboxChaseFramePrerenderResult {
    std::vector<SessionVideoMapboxChaseFrame> frames;
    qint64 elapsedMs = 0;
    double millisPerFrame() const
    {
        return frames.empty() ? 0.0 : static_cast<double>(elapsedMs) / static_cast<double>(frames.size());
    }
};

// What one pre-render is asked for; the style signature and imagery source are the prerenderer's.
struct ChaseFramePrerenderJob {
    ChaseFrameRequest request;
    std::function<bool()> isCancelled;
    std::function<void(int done, int requested)> progress;
    QString outputDirectory;
};

class ChaseFramePrerenderer {
public:
    virtual ~ChaseFramePrerenderer() = default;
    virtual QCoro::Task<MapboxChaseFramePrerenderResult> render(ChaseFramePrerenderJob job) = 0;
};

class NoChaseFramePrerenderer final : public ChaseFramePrerenderer {
public:
    QCoro::Task<MapboxChaseFramePrerenderResult> render(ChaseFramePrerenderJob) override
    {
        co_return MapboxChaseFramePrerenderResult {};
    }
};

struct ChaseAtlasLayout {
    int columns = 1;
    int rows = 1;
    int framesPerAtlas = 1;
    bool operator==(const ChaseAtlasLayout &) const = default;
};

// At most 8 cells an atlas and at most 4096 pixels a side, unless one cell is larger.
ChaseAtlasLayout chaseAtlasLayoutFor(int cellWidth, int cellHeight);
QString desktopChaseStyleSignature();
int chaseEncodeQueueLimit();

// Paints the chase map of every frame time into atlases, writes each cell as a PNG on
// workers and records a complete run in a manifest for reuse.
class DesktopChaseFramePrerenderer final : public ChaseFramePrerenderer {
public:
    explicit DesktopChaseFramePrerenderer(std::shared_ptr<ChaseMapTileCache> tiles);
    QCoro::Task<MapboxChaseFramePrerenderResult> render(ChaseFramePrerenderJob job) override;

private:
    std::shared_ptr<ChaseMapTileCache> m_tiles;
};

} // namespace quintrel
