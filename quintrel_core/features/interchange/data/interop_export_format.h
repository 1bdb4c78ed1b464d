#pragma once

#include <QtCore/QString>

#include <array>

namespace quintrel {

// Interchange formats, in the order export choices are offered.
enum class InteropExportFormat { vbo, raceRenderCsv, gpx };

inline constexpr std::array<InteropExportFormat, 3> kInteropExportFormats = {
    InteropExportFormat::vbo, InteropExportFormat::raceRenderCsv, InteropExportFormat::gpx};

// File extension without the dot; also the "format" field of export log events.
QString extension(InteropExportFormat format);
// Fixed, non-localised name shown on the format's button.
QString label(InteropExportFormat format);

} // namespace quintrel
