#include "quintrel_core/features/session_import/domain/column_resolver.h"

namespace quintrel {

ColumnResolver::ColumnResolver(QStringList header)
    : header_(std::move(header))
{
    normalized_.reserve(header_.size());
    for (int i = 0; i < header_.size(); ++i) {
        QString name = normalize(header_[i]);
        if (!indexByName_.contains(name))
            indexByName_.insert(name, i);
        normalized_.append(std::move(name));
    }
}

std::optional<int> ColumnResolver::exact(std::initializer_list<const char *> names) const
{
    for (const char *name : names) {
        const auto it = indexByName_.constFind(normalize(QString::fromUtf8(name)));
        if (it != indexByName_.constEnd())
            return it.value();
    }
    return std::nullopt;
}

std::optional<int> ColumnResolver::contains(std::initializer_list<const char *> fragments) const
{
    QStringList wanted;
    for (const char *fragment : fragments)
        wanted.append(normalize(QString::fromUtf8(fragment)));
    for (int i = 0; i < normalized_.size(); ++i) {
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
