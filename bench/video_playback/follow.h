#pragma once

namespace quintrel {

struct FollowFigures {
    double followUs = 0;   // one publication followed by three tiles
    double baselineUs = 0; // the same publication with no tile open
};

FollowFigures measureFollow(int rounds);

} // namespace quintrel
