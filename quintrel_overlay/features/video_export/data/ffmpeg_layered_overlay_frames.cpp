/*
 * Produces the overlay's YUVA frames by starting from an already converted base picture and
 * converting again only the tiles where the painted canvas differs from it. frameAt takes a canvas
 * from a pool, lets the painter lay down a base and draw over it, compares the two and patches a
 * pooled frame. Bases, canvases and frames are shared between calls, each pool under its own
 * mutex, while a canvas in use belongs to one call. Canvases and frames remember which base they
 * hold, which saves copying it again.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_layered_overlay_frames.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace quintrel {

namespace {

// Bases seen in one export: one per speed unit its frames show, rarely more.
constexpr std::size_t kMostBases = 4;
// Images matched to a base: one per painter that drew one.
constexpr std::size_t kMostBaseKeys = 128;
// Frames kept for reuse: those in flight on the pipe and in the chunks encoded at once, a dozen
// for each of at most three.
constexpr std::size_t kMostFrames = 36;

// One offset serves both images, so they must have the same stride and four bytes per pixel.
// Pixels of a row outside the rectangle stay untouched.
void copyPixels(const uchar *from, uchar *to, qsizetype bytesPerLine, const QRect &rect)
{
    const qsizetype at = qsizetype(rect.top()) * bytesPerLine + qsizetype(rect.left()) * 4;
    const size_t bytes = size_t(rect.width()) * 4;
    for (int row = 0; row < rect.height(); ++row)
        std::memcpy(to + at + row * bytesPerLine, from + at + row * bytesPerLine, bytes);
}

} // namespace

FfmpegLayeredOverlayFrames::FfmpegLayeredOverlayFrames(
    int width, int height, std::shared_ptr<const FfmpegOverlayStack> stack, FfmpegOverlayBasePainter paint)
    : m_width(width)
    , m_height(height)
    , m_stack(std::move(stack))
    , m_paint(std::move(paint))
    , m_frameBytes(yuva420pFrameBytes(*m_stack))
{
    // the covered parts of each region, in bands of tiles with even edges like the parts themselves
    for (qsizetype i = 0; i < m_stack->regions().size(); ++i) {
        for (const QRect &covered : m_stack->covered()) {
            const QRect part = covered.intersected(m_stack->regions()[i]);
            if (part.isEmpty())
                continue;
            // The bands of a part follow each other without a gap from this index, which lets
            // frameAt find a band by its row number.
            m_parts.push_back({part, m_bands.size()});
            for (int y = part.top(); y < part.top() + part.height(); y += kTileHeight) {
                const int h = std::min(kTileHeight, part.top() + part.height() - y);
                // Rounds up, so the last tile may be narrower: were kTileWidth 64, a part 150 wide
                // would get three tiles, the last 22 wide.
                const int tiles = (part.width() + kTileWidth - 1) / kTileWidth;
                m_bands.push_back({i, QRect(part.left(), y, part.width(), h), m_tileCount, tiles});
                m_tileCount += std::size_t(tiles);
            }
        }
    }
}

// Joins neighbouring chosen tiles of one band into a single rectangle, so step is called once per
// run: the choices 0 1 1 0 1 give one run over tiles 1 and 2 and one over tile 4. Runs do not
// cross bands, and the right edge is cut to the band because its last tile may be narrow. The last
// argument of step is the index of the run's first tile.
template <typename Take, typename Step> void FfmpegLayeredOverlayFrames::forEachRun(const Take &take, const Step &step) const
{
    for (const Band &band : m_bands) {
        for (int first = 0; first < band.tiles;) {
            if (!take(band.firstTile + std::size_t(first))) {
                ++first;
                continue;
            }
            int end = first + 1;
            while (end < band.tiles && take(band.firstTile + std::size_t(end)))
                ++end;
            const int left = band.rect.left() + first * kTileWidth;
            const int right = std::min(band.rect.left() + band.rect.width(), band.rect.left() + end * kTileWidth);
            step(band.region, QRect(left, band.rect.top(), right - left, band.rect.height()),
                band.firstTile + std::size_t(first));
            first = end;
        }
    }
}

FfmpegLayeredOverlayFrames::~FfmpegLayeredOverlayFrames() = default;

std::shared_ptr<const FfmpegLayeredOverlayFrames::Base> FfmpegLayeredOverlayFrames::baseFor(const QImage &image)
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied || image.width() != m_width
        || image.height() != m_height)
        throw std::invalid_argument("The overlay's base picture is not a canvas of the export size.");
    const std::lock_guard lock(m_basesMutex);
    // Copies of a QImage that share their data have the same key, so a known image is found
    // without looking at its pixels.
    const qint64 key = image.cacheKey();
    for (const auto &[known, base] : m_baseKeys) {
        if (known == key)
            return base;
    }
    // painters on other threads draw the same base into images of their own
    std::shared_ptr<const Base> match;
    for (const std::shared_ptr<const Base> &base : m_bases) {
        // This compares pixels, which is slow, so the key is remembered below. The lock is held
        // throughout, so two threads cannot convert the same base twice.
        if (base->image == image) {
            match = base;
            break;
        }
    }
    if (!match) {
        auto made = std::make_shared<Base>();
        // A base built again after it was dropped gets a new id, so canvases and frames holding
        // the old one are filled afresh.
        made->id = ++m_lastBaseId;
        made->image = image;
        rgbaToYuva420pCoveredInto(
            image.constBits(), image.bytesPerLine(), FfmpegRgbaAlpha::premultipliedArgb32, *m_stack, made->samples);
        made->clearTiles.assign(m_tileCount, 0);
        for (const Band &band : m_bands) {
            for (int t = 0; t < band.tiles; ++t) {
                const int left = band.rect.left() + t * kTileWidth;
                const int width = std::min(kTileWidth, band.rect.left() + band.rect.width() - left);
                made->clearTiles[band.firstTile + std::size_t(t)] = argb32PixelsClear(
                    image.constBits() + qsizetype(band.rect.top()) * image.bytesPerLine() + qsizetype(left) * 4,
                    image.bytesPerLine(), width, band.rect.height());
            }
        }
        match = made;
        m_bases.push_back(match);
        // The oldest base goes first. Calls still using it hold their own reference, and a
        // remembered key can still lead to it.
        if (m_bases.size() > kMostBases)
            m_bases.erase(m_bases.begin());
    }
    m_baseKeys.emplace_back(key, match);
    if (m_baseKeys.size() > kMostBaseKeys)
        m_baseKeys.erase(m_baseKeys.begin());
    return match;
}

std::unique_ptr<FfmpegLayeredOverlayFrames::Canvas> FfmpegLayeredOverlayFrames::takeCanvas()
{
    {
        const std::lock_guard lock(m_canvasMutex);
        if (!m_freeCanvases.empty()) {
            std::unique_ptr<Canvas> canvas = std::move(m_freeCanvases.back());
            m_freeCanvases.pop_back();
            return canvas;
        }
    }
    auto canvas = std::make_unique<Canvas>();
    canvas->image = QImage(m_width, m_height, QImage::Format_ARGB32_Premultiplied);
    adviseOverlayHugePages(canvas->image.bits(), size_t(canvas->image.sizeInBytes()));
    canvas->image.fill(Qt::transparent);
    return canvas;
}

void FfmpegLayeredOverlayFrames::giveBack(std::unique_ptr<Canvas> canvas)
{
    const std::lock_guard lock(m_canvasMutex);
    m_freeCanvases.push_back(std::move(canvas));
}

FfmpegLayeredOverlayFrames::Frame FfmpegLayeredOverlayFrames::takeFrame()
{
    const std::lock_guard lock(m_frameMutex);
    for (auto it = m_frames.begin(); it != m_frames.end(); ++it) {
        // True once the pool holds the only reference, meaning that whoever received the frame has
        // let go of it.
        if (it->bytes.isDetached()) {
            // the pipe's last read of it happens before our writes
            std::atomic_thread_fence(std::memory_order_acquire);
            Frame reused = std::move(*it);
            m_frames.erase(it);
            return reused;
        }
    }
    return {};
}

void FfmpegLayeredOverlayFrames::keep(Frame frame)
{
    const std::lock_guard lock(m_frameMutex);
    // A frame beyond the limit is not pooled; its bytes live on in the copy handed to the caller.
    if (m_frames.size() < kMostFrames)
        m_frames.push_back(std::move(frame));
}

QByteArray FfmpegLayeredOverlayFrames::frameAt(qint64 timeMs)
{
    // If anything below throws, the canvas is destroyed instead of going back, so a half-painted
    // one does not enter the pool.
    std::unique_ptr<Canvas> canvas = takeCanvas();
    std::shared_ptr<const Base> base;
    // The painter has to call this before it draws, because filling in a different base overwrites
    // the canvas. Only the bands are copied, as pixels outside them are neither compared nor
    // converted.
    const auto holdBase = [&](const QImage &image) {
        base = baseFor(image);
        if (canvas->baseId == base->id)
            return;
        const uchar *from = base->image.constBits();
        uchar *to = canvas->image.bits();
        for (const Band &band : m_bands)
            copyPixels(from, to, canvas->image.bytesPerLine(), band.rect);
        canvas->baseId = base->id;
    };
    OverlayDamage &damage = canvas->damage;
    damage.clear();
    // A painter that reports nothing gets every tile compared. One that clears this flag must list
    // all it drew: a tile left out is neither converted nor restored, and its pixels would remain
    // on the canvas for later frames.
    damage.whole = true;
    m_paint(timeMs, canvas->image, holdBase, damage);
    if (!base)
        throw std::invalid_argument("The overlay painter gave no base picture.");
    // The pointer arithmetic below relies on this format and size.
    if (canvas->image.format() != QImage::Format_ARGB32_Premultiplied || canvas->image.width() != m_width
        || canvas->image.height() != m_height)
        throw std::invalid_argument("The overlay painter replaced its canvas.");

    // both of one size and format, so of one stride
    uchar *pixels = canvas->image.bits();
    const uchar *basePixels = base->image.constBits();
    const qsizetype bytesPerLine = canvas->image.bytesPerLine();
    std::vector<quint8> changed = std::move(canvas->changed);
    changed.assign(m_tileCount, 0);
    const auto compare = [&](qsizetype, const QRect &run, std::size_t tile) {
        const qsizetype at = qsizetype(run.top()) * bytesPerLine + qsizetype(run.left()) * 4;
        markDifferingColumns(pixels + at, basePixels + at, bytesPerLine, run.width(), run.height(),
            base->clearTiles.data() + tile, changed.data() + tile);
    };
    if (damage.whole) {
        forEachRun([](std::size_t) { return true; }, compare);
    } else {
        // tiles no painting reached still hold the base
        std::vector<quint8> &reached = canvas->reached;
        reached.assign(m_tileCount, 0);
        for (const QRect &rect : damage.rects) {
            for (const Part &part : m_parts) {
                const QRect cut = part.rect.intersected(rect);
                if (cut.isEmpty())
                    continue;
                // Both ends are inclusive, hence the - 1 for the last pixel. Were kTileWidth 64, a
                // cut starting 60 pixels into the part and 10 wide would reach tiles 0 and 1.
                const int first = (cut.left() - part.rect.left()) / kTileWidth;
                const int last = (cut.left() + cut.width() - 1 - part.rect.left()) / kTileWidth;
                const std::size_t top = std::size_t(cut.top() - part.rect.top()) / kTileHeight;
                const std::size_t bottom = std::size_t(cut.top() + cut.height() - 1 - part.rect.top()) / kTileHeight;
                for (std::size_t b = part.firstBand + top; b <= part.firstBand + bottom; ++b) {
                    const auto row = reached.begin() + qsizetype(m_bands[b].firstTile);
                    std::fill(row + first, row + last + 1, quint8(1));
                }
            }
        }
        forEachRun([&reached](std::size_t t) { return reached[t] != 0; }, compare);
    }

    Frame frame = takeFrame();
    // A frame that did not come from the pool is empty and lands here; the id 0 then forces the
    // full copy of the base.
    if (frame.bytes.size() != m_frameBytes) {
        frame.bytes = QByteArray(m_frameBytes, Qt::Uninitialized);
        adviseOverlayHugePages(frame.bytes.data(), size_t(m_frameBytes));
        frame.baseId = 0;
    }
    auto *samples = reinterpret_cast<uchar *>(frame.bytes.data());
    const auto *baseSamples = reinterpret_cast<const uchar *>(base->samples.constData());
    // After a full copy nothing of an earlier picture is left, so the old marks are cleared and
    // the last pass finds nothing to undo.
    if (frame.baseId != base->id) {
        std::memcpy(samples, baseSamples, size_t(m_frameBytes));
        frame.changed.assign(m_tileCount, 0);
    }
    forEachRun([&changed](std::size_t t) { return changed[t] != 0; }, [&](qsizetype region, const QRect &run, std::size_t) {
        // The conversion has to read the run before the next step overwrites it with the base.
        rgbaToYuva420pPartInto(pixels, bytesPerLine, FfmpegRgbaAlpha::premultipliedArgb32, *m_stack, region, run, samples);
        // the canvas holds the base again for its next frame
        copyPixels(basePixels, pixels, bytesPerLine, run);
    });
    // what the frame last carried of its own goes back to the base
    forEachRun([&](std::size_t t) { return frame.changed[t] != 0 && changed[t] == 0; },
        [&](qsizetype region, const QRect &run, std::size_t) { copyYuva420pPart(*m_stack, region, run, baseSamples, samples); });
    // From here the frame equals this base except in its marked tiles, which is what the next
    // reuse relies on.
    frame.baseId = base->id;
    // the frame's last tiles become the canvas's next scratch
    canvas->changed = std::exchange(frame.changed, std::move(changed));
    giveBack(std::move(canvas));
    // The shared copy is made before the frame enters the pool. In the other order another thread
    // could find the frame unreferenced and write over it.
    QByteArray handedOut = frame.bytes;
    keep(std::move(frame));
    return handedOut;
}

} // namespace quintrel
