#pragma once

#include <stdexcept>
#include <string>

namespace quintrel {

// A track document that cannot be used as a whole (a missing required number, no tracks array).
class TrackFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value of the wrong kind where the document must give text.
class TrackTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quintrel
