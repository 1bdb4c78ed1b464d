#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

// Tri-state flags, one byte a row: -1 null, 0 false, anything else true.
class SampleBoolColumn {
public:
    explicit SampleBoolColumn(std::vector<std::int8_t> storage) : storage_(std::move(storage)) {}

    int length() const { return static_cast<int>(storage_.size()); }
    std::optional<bool> operator[](int row) const;
    // The row's flag is true (null and false read false).
    bool isTrueAt(int row) const;
    std::shared_ptr<const SampleBoolColumn> slice(int start, int end) const;
    size_t storageBytes() const { return storage_.size(); }

private:
    std::vector<std::int8_t> storage_;
};

using SampleBoolColumnPtr = std::shared_ptr<const SampleBoolColumn>;

class SampleBoolColumnBuilder {
public:
    explicit SampleBoolColumnBuilder(int capacityHint = 0);

    void add(std::optional<bool> value);
    int length() const { return length_; }
    // Null when no non-null flag was ever added.
    SampleBoolColumnPtr build();

private:
    int capacityHint_;
    std::optional<std::vector<std::int8_t>> storage_;
    int length_ = 0;
};

} // namespace quintrel
