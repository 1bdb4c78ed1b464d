#pragma once

#include "quintrel_core/features/session_import/domain/import_channel_mapping.h"
#include "quintrel_core/features/session_import/domain/import_channel_source_ref.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

struct ParsedImportSession;

// A source that exists in a parsed session and can be mapped.
struct ImportBindableChannel {
    ImportChannelSourceRef source;
    QString unit;
    int readingCount = 0;
    double minValue = 0;
    double maxValue = 0;
    // The column a canonical channel was read from; none for extra channels.
    std::optional<QString> sourceLabel;

    bool operator==(const ImportBindableChannel &) const = default;
};

// The bindable channels of one parsed session: canonical ones in target order, then extras.
struct ImportChannelInventory {
    static constexpr int kMaxExtraChannels = 64;

    QList<ImportBindableChannel> channels;

    std::optional<ImportBindableChannel> channelFor(const ImportChannelSourceRef &source) const;
    bool has(const ImportChannelSourceRef &source) const;
    QList<ImportBindableChannel> extraChannels() const;
    // The source the target ends up with: its decision when the source exists, else in
    // automatic mode its own data unless another target has taken that.
    std::optional<ImportChannelSourceRef> effectiveSourceFor(ImportChannelTarget target,
                                                             const ImportChannelMapping &mapping) const;
    // How many extra channels the mapped session carries (at most 64), and how many the cap drops.
    int effectiveExtraChannelCount(const ImportChannelMapping &mapping) const;
    int droppedExtraChannelCount(const ImportChannelMapping &mapping) const;
    ImportMappingPlan plan(const ImportChannelMapping &mapping) const;
    int extraChannelCountBeforeCap(const ImportChannelMapping &mapping) const;

    bool operator==(const ImportChannelInventory &) const = default;
};

ImportChannelInventory describeImportChannels(const ParsedImportSession &session);

} // namespace quintrel
