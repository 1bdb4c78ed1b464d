/*
 * Looks results up by a linear scan over a small keyed list, with the mutex held for the whole of
 * each operation.
 */
#include "quintrel_core/features/samples/domain/sample_attachments.h"

namespace quintrel {

std::shared_ptr<const void> SampleAttachments::find(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    for (const auto &[k, v] : entries_)
        if (k == key)
            return v;
    return nullptr;
}

// The first result stored wins: when two threads compute the same key, the later one gets the
// earlier result back and drops its own.
std::shared_ptr<const void> SampleAttachments::insertIfAbsent(std::string_view key, std::shared_ptr<const void> value) const
{
    std::lock_guard lock(mutex_);
    for (const auto &[k, v] : entries_)
        if (k == key)
            return v;
    // The entry keeps a string_view, so the key's characters must outlive it, as a literal's do.
    entries_.emplace_back(key, value);
    return value;
}

void SampleAttachments::put(std::string_view key, std::shared_ptr<const void> value) const
{
    std::lock_guard lock(mutex_);
    for (auto &[k, v] : entries_) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    entries_.emplace_back(key, std::move(value));
}

} // namespace quintrel
