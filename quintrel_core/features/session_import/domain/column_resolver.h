#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <initializer_list>
#include <optional>
#include <vector>

namespace quintrel {

// Finds columns of a header row by whole name or by name fragments, ignoring case and the
// whitespace around each header. A column a field took is found by no later rule, so that no
// two fields read one column.
class ColumnResolver {
public:
    explicit ColumnResolver(QStringList header);

    // The column of the first given name that some header not taken equals.
    std::optional<int> exact(std::initializer_list<const char *> names) const;
    // The lowest column not taken whose header contains every fragment.
    std::optional<int> contains(std::initializer_list<const char *> fragments) const;
    // Takes the column a field reads (none stays none).
    std::optional<int> take(std::optional<int> column);
    bool isTaken(int column) const { return column >= 0 && column < int(taken_.size()) && taken_[size_t(column)]; }

    const QStringList &header() const { return header_; }
    const QStringList &normalized() const { return normalized_; }

    static QString normalize(QStringView text) { return text.trimmed().toString().toLower(); }

private:
    QStringList header_;
    QStringList normalized_;
    std::vector<bool> taken_;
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
