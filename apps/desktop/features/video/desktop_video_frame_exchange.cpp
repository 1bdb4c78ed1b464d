/*
 * Passes frames from a drawing thread to a showing thread by swapping buffer indexes under a brief
 * lock, so pixels are not copied. The drawing side calls beginFrame, fills the target, then calls
 * frameDrawn; the showing side calls takeNewest when it paints.
 */
#include "apps/desktop/features/video/desktop_video_frame_exchange.h"

#include <utility>

namespace quintrel {

namespace {

// libmpv's vector code wants the start and every row on 64 bytes.
constexpr qsizetype kRowAlignment = 64;

} // namespace

DesktopVideoFrameExchange::Target DesktopVideoFrameExchange::beginFrame(QSize size)
{
    Buffer &buffer = m_buffers[size_t(m_drawing)];
    if (buffer.size != size) {
        // Rounds a row up to a multiple of 64 bytes: a width of 100 needs 400 bytes and gets 448.
        const qsizetype stride = (qsizetype(size.width()) * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
        // The image over the old pixels goes before them.
        buffer.image = QImage();
        // The spare 64 bytes leave room to move the start up to an aligned address.
        buffer.storage = std::make_unique<uchar[]>(size_t(stride * size.height() + kRowAlignment));
        const auto start = reinterpret_cast<quintptr>(buffer.storage.get());
        buffer.pixels = buffer.storage.get() + (kRowAlignment - qsizetype(start % kRowAlignment)) % kRowAlignment;
        buffer.stride = stride;
        buffer.size = size;
        // Read-only over the buffer: painting it copies nothing.
        buffer.image = QImage(static_cast<const uchar *>(buffer.pixels), size.width(), size.height(), stride,
                              QImage::Format_RGB32);
    }
    return {buffer.pixels, buffer.stride};
}

void DesktopVideoFrameExchange::frameDrawn()
{
    const std::lock_guard held(m_lock);
    std::swap(m_drawing, m_newest);
    m_fresh = true;
}

const QImage &DesktopVideoFrameExchange::takeNewest()
{
    const std::lock_guard held(m_lock);
    // Without a fresh frame no swap happens, so a repaint gets the same picture instead of an
    // older one.
    if (std::exchange(m_fresh, false))
        std::swap(m_newest, m_shown);
    return m_buffers[size_t(m_shown)].image;
}

QSize DesktopVideoFrameExchange::newestSize() const
{
    const std::lock_guard held(m_lock);
    return m_buffers[size_t(m_fresh ? m_newest : m_shown)].size;
}

} // namespace quintrel
