#pragma once

#include <QtCore/QSize>
#include <QtGui/QImage>

#include <array>
#include <memory>
#include <mutex>

namespace quintrel {

// Hands frames drawn on one thread to the thread that shows them, neither waiting for the
// other: of three buffers one is being drawn, one holds the newest drawn frame and one is being
// shown. A frame never taken is drawn over; the one taken stays untouched until the next take.
// Pixels are 32 bits, xRGB in native order (QImage::Format_RGB32), rows 64-byte aligned.
class DesktopVideoFrameExchange {
public:
    struct Target {
        uchar *pixels = nullptr;
        qsizetype stride = 0;
    };

    // Drawing side: the buffer to draw the next frame of that size into. Allocates only when
    // the size changes.
    Target beginFrame(QSize size);
    // Drawing side: the frame drawn into the last target is the newest.
    void frameDrawn();

    // Showing side: the newest frame, null before the first. The image reads the buffer in
    // place and stays valid until the next call.
    const QImage &takeNewest();
    // The size of the frame takeNewest would give; empty before the first.
    QSize newestSize() const;

private:
    struct Buffer {
        std::unique_ptr<uchar[]> storage;
        uchar *pixels = nullptr;
        qsizetype stride = 0;
        QSize size;
        QImage image;
    };

    std::array<Buffer, 3> m_buffers;
    mutable std::mutex m_lock;
    // Only the drawing side changes m_drawing; both swap under the lock.
    int m_drawing = 0;
    int m_newest = 1;
    int m_shown = 2;
    bool m_fresh = false;
};

} // namespace quintrel
