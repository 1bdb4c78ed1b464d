#pragma once

namespace quintrel {

// Why a footage check holds an export back.
enum class DesktopVideoExportBlocker { noLinkedFootage, sourceFileMissing, targetNotCovered, optimalLapUnavailable };

} // namespace quintrel
