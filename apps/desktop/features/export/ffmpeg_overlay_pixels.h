#pragma once

#include <QtCore/QByteArray>

namespace quintrel {

// Straight RGBA of width × height as planar YUVA 4:2:0 (BT.709, limited range), the chroma of each
// 2×2 block weighted by alpha so transparent pixels do not darken the edges. Throws
// std::invalid_argument when the frame is not width × height × 4 bytes.
QByteArray rgbaToYuva420p(const QByteArray &rgba, int width, int height);

} // namespace quintrel
