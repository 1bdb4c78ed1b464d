#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <initializer_list>
#include <optional>

namespace quintrel {

// Finds columns of a header row by whole name or by name fragments, ignoring case and the
// whitespace around each header.
class ColumnResolver {
public:
    explicit ColumnResolver(QStringList header);

    // The column of the first given name that some header equals.
    std::optional<int> exact(std::initializer_list<const char *> names) const;
    // The lowest column whose header contains every fragment.
    std::optional<int> contains(std::initializer_list<const char *> fragments) const;

    const QStringList &header() const { return header_; }
    const QStringList &normalized() const { return normalized_; }

    static QString normalize(QStringView text) { return text.trimmed().toString().toLower(); }

private:
    QStringList header_;
    QStringList normalized_;
};

// The first rule that found a column.
inline std::optional<int> firstColumn(std::initializer_list<std::optional<int>> rules)
{
    for (const auto &rule : rules) {
        if (rule)
            return rule;
    }
    return std::nullopt;
}

} // namespace quintrel
