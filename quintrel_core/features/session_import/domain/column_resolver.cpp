#include "quintrel_core/features/session_import/domain/column_resolver.h"

#include <algorithm>

namespace quintrel {

ColumnResolver::ColumnResolver(QStringList header)
    : header_(std::move(header))
{
    normalized_.reserve(header_.size());
    // A name already trimmed and in lower case shares the header's text.
    for (const QString &name : header_)
        normalized_.append(name.trimmed().toLower());
}

std::optional<int> ColumnResolver::exact(std::initializer_list<const char *> names) const
{
    // A scan: readers ask for a few dozen names, and an index of a very wide header would take
    // as much memory again as its names.
    for (const char *name : names) {
        const QString wanted = normalize(QString::fromUtf8(name));
        for (int i = 0; i < normalized_.size(); ++i) {
            if (normalized_[i] == wanted && !isTaken(i))
                return i;
        }
    }
    return std::nullopt;
}

std::optional<int> ColumnResolver::take(std::optional<int> column)
{
    if (column && *column >= 0 && *column < normalized_.size()) {
        if (taken_.empty())
            taken_.resize(size_t(normalized_.size()));
        taken_[size_t(*column)] = true;
    }
    return column;
}

std::optional<int> ColumnResolver::contains(std::initializer_list<const char *> fragments) const
{
    QStringList wanted;
    for (const char *fragment : fragments)
        wanted.append(normalize(QString::fromUtf8(fragment)));
    for (int i = 0; i < normalized_.size(); ++i) {
        if (isTaken(i))
            continue;
        bool all = true;
        for (const QString &fragment : wanted) {
            if (!normalized_[i].contains(fragment)) {
                all = false;
                break;
            }
        }
        if (all)
            return i;
    }
    return std::nullopt;
}

} // namespace quintrel
