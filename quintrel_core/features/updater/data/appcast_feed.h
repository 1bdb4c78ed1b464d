#pragma once

#include "quintrel_core/features/updater/domain/appcast_item.h"

#include <QtCore/QByteArray>

#include <stdexcept>
#include <vector>

namespace quintrel {

class AppcastFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AppcastFeed {
    static constexpr int kMaxItems = 1'000;

    // Every item of the feed, versions unchecked, in feed order.
    std::vector<AppcastItem> items;

    // Throws AppcastFormatError for text that is not a well-formed feed.
    static AppcastFeed parse(const QByteArray &xml);
    // The highest item newer than the running version, if any.
    std::optional<AppcastItem> newestAfter(const QString &runningVersion) const;
};

} // namespace quintrel
