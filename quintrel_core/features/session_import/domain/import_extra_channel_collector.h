#pragma once

#include "quintrel_core/features/session_import/domain/import_warning.h"
#include "quintrel_core/features/session_import/domain/parsed_import_extra_channel.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

// Turns the numeric columns that no reader claimed into extra channels, at most 64 per file.
class ImportExtraChannelCollector {
public:
    using IncludeColumn = std::function<bool(int column, const QString &lowerHeader)>;
    using UnitOf = std::function<std::optional<QString>(int column)>;

    static constexpr int kMaxChannels = 64;

    ImportExtraChannelCollector(const QStringList &header, const QSet<int> &claimed,
                                const IncludeColumn &includeColumn = {}, const UnitOf &unitOf = {});

    bool hasCandidates() const { return !candidates_.empty(); }
    int candidateCount() const { return int(candidates_.size()); }
    // The rows to expect, so that no channel's lists grow by copying themselves.
    void reserve(qsizetype rows);
    void addRow(qint64 elapsedMs, const QStringList &cells);
    // The same over views of the row's text: no copy of a cell is made.
    void addRowViews(qint64 elapsedMs, const QList<QStringView> &cells);
    // The readings of parts read side by side (copies of one collector), joined in order into
    // the first; the others are emptied.
    static void join(std::vector<ImportExtraChannelCollector> &parts);
    // Moves every reading later by `ms`.
    void shiftTimes(qint64 ms);
    QList<ParsedImportExtraChannel> build(QList<ImportWarning> &warnings) const;

    static bool isBookkeeping(const QString &baseName);
    static QString unitFromName(const QString &trimmedHeader);

private:
    struct Candidate {
        int column = 0;
        QString id;
        QString unit;
        QList<qint64> times;
        QList<double> values;
    };
    std::vector<Candidate> candidates_;
    int dropped_ = 0;
};

} // namespace quintrel
