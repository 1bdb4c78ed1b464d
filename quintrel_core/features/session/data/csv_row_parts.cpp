#include "quintrel_core/features/session/data/csv_row_parts.h"

#include <algorithm>

namespace quintrel {

std::optional<CsvRowParts> splitCsvRows(const QByteArray &bytes, qsizetype minimumPartBytes)
{
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    const int count = parallelPartCount(bytes.size(), minimumPartBytes);
    if (count < 2)
        return std::nullopt;
    const void *headerEnd = std::memchr(begin, '\n', static_cast<std::size_t>(bytes.size()));
    if (!headerEnd || std::memchr(begin, '\r', static_cast<std::size_t>(static_cast<const char *>(headerEnd) - begin)))
        return std::nullopt;
    CsvRowParts rows;
    const char *first = static_cast<const char *>(headerEnd) + 1;
    rows.header = QString::fromUtf8(begin, static_cast<const char *>(headerEnd) - begin).split(QLatin1Char(','));
    const qsizetype step = (end - first) / count + 1;
    for (const char *p = first; p < end;) {
        const char *cut = p + std::min<qsizetype>(step, end - p);
        if (cut < end) {
            const void *lineEnd = std::memchr(cut, '\n', static_cast<std::size_t>(end - cut));
            cut = lineEnd ? static_cast<const char *>(lineEnd) + 1 : end;
        }
        rows.parts.push_back({p, cut});
        p = cut;
    }
    return rows;
}

bool checkCsvRowPartOutcomes(const std::vector<CsvRowPartOutcome> &outcomes)
{
    if (std::any_of(outcomes.begin(), outcomes.end(), [](const CsvRowPartOutcome &o) { return o.carriageReturn; }))
        return false;
    qint64 before = 1; // the header
    for (const CsvRowPartOutcome &outcome : outcomes) {
        if (outcome.error)
            throw SampleFileDecodeError(outcome.error->path(), before + outcome.error->line(), outcome.error->reason());
        before += outcome.lines;
    }
    return true;
}

} // namespace quintrel
