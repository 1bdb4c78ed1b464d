#pragma once

#include "quintrel_core/features/samples/domain/sample_attachments.h"
#include "quintrel_core/features/samples/domain/sample_row_set.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace quintrel {

// A read-only list of samples: a table's own row list, a subset of a table's rows (row
// indices only), or a plain list of samples. Copies of the handle share the list; row
// views in it stay valid while the handle lives.
template <typename Table, typename Sample>
class SampleRowList {
public:
    SampleRowList() : data_(std::make_shared<Data>()) {}
    // A plain list; keepAlive holds the table(s) any row views in it point into.
    explicit SampleRowList(std::vector<Sample> samples, std::shared_ptr<const void> keepAlive = nullptr)
    {
        auto data = std::make_shared<Data>();
        data->samples = std::move(samples);
        data->keepAlive = std::move(keepAlive);
        data_ = std::move(data);
    }

    static SampleRowList ofTable(std::shared_ptr<const Table> table)
    {
        SampleRowList list(nullptr);
        list.table_ = std::move(table);
        return list;
    }
    static SampleRowList ofSubset(std::shared_ptr<const Table> table, std::vector<std::int32_t> indices)
    {
        SampleRowList list(nullptr);
        auto data = std::make_shared<Data>();
        data->indices = std::move(indices);
        data->subset = true;
        list.table_ = std::move(table);
        list.data_ = std::move(data);
        return list;
    }

    int size() const
    {
        if (!data_)
            return table_->length();
        return static_cast<int>(data_->subset ? data_->indices.size() : data_->samples.size());
    }
    bool empty() const { return size() == 0; }

    Sample operator[](int i) const
    {
        checkRowIndex(i, size());
        if (!data_)
            return Sample(*table_, i);
        if (data_->subset)
            return Sample(*table_, data_->indices[static_cast<size_t>(i)]);
        return data_->samples[static_cast<size_t>(i)];
    }
    Sample front() const { return (*this)[0]; }
    Sample back() const { return (*this)[size() - 1]; }

    // The table when this is exactly a table's row list; null for subsets and plain lists.
    const Table *table() const { return data_ ? nullptr : table_.get(); }
    // The table behind a row list or a subset.
    const std::shared_ptr<const Table> &sourceTable() const { return table_; }
    // Row indices of a subset, null otherwise.
    const std::vector<std::int32_t> *subsetIndices() const { return data_ && data_->subset ? &data_->indices : nullptr; }
    // The samples of a plain list, null otherwise.
    const std::vector<Sample> *plainSamples() const { return data_ && !data_->subset ? &data_->samples : nullptr; }

    // Identity of the list: what derived results are kept against.
    const void *identity() const { return data_ ? static_cast<const void *>(data_.get()) : table_.get(); }
    const SampleAttachments &attachments() const { return data_ ? data_->attachments : table_->attachments(); }
    // What keeps the row views of this list alive.
    std::shared_ptr<const void> keepAlive() const
    {
        if (table_)
            return table_;
        return data_->keepAlive;
    }

    std::vector<Sample> toVector() const
    {
        std::vector<Sample> out;
        out.reserve(static_cast<size_t>(size()));
        for (int i = 0; i < size(); ++i)
            out.push_back((*this)[i]);
        return out;
    }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Sample;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Sample;

        const_iterator() = default;
        const_iterator(const SampleRowList *list, int index) : list_(list), index_(index) {}
        Sample operator*() const { return (*list_)[index_]; }
        const_iterator &operator++() { ++index_; return *this; }
        const_iterator operator++(int) { auto copy = *this; ++index_; return copy; }
        const_iterator &operator--() { --index_; return *this; }
        const_iterator &operator+=(difference_type n) { index_ += static_cast<int>(n); return *this; }
        const_iterator operator+(difference_type n) const { return {list_, index_ + static_cast<int>(n)}; }
        difference_type operator-(const const_iterator &other) const { return index_ - other.index_; }
        bool operator==(const const_iterator &other) const { return index_ == other.index_; }

    private:
        const SampleRowList *list_ = nullptr;
        int index_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Data {
        std::vector<Sample> samples;
        std::vector<std::int32_t> indices;
        bool subset = false;
        std::shared_ptr<const void> keepAlive;
        SampleAttachments attachments;
    };
    explicit SampleRowList(std::nullptr_t) {}

    std::shared_ptr<const Table> table_;
    std::shared_ptr<const Data> data_;
};

} // namespace quintrel
