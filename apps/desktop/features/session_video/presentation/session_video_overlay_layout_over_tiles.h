#pragma once

#include <memory>

namespace quintrel {

struct SessionVideoLayoutDocument;

// The layout with its visible camera elements hidden: drawn over live camera tiles. Keeps the
// last document it made: the overlay rebuilds its painters for every new one, and a page asks
// again on every playhead change.
class SessionVideoOverlayLayoutOverTiles {
public:
    std::shared_ptr<const SessionVideoLayoutDocument> operator()(
        const std::shared_ptr<const SessionVideoLayoutDocument> &layout);

private:
    std::weak_ptr<const SessionVideoLayoutDocument> m_lastIn;
    std::shared_ptr<const SessionVideoLayoutDocument> m_lastOut;
};

} // namespace quintrel
