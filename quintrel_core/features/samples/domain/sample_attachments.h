#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace quintrel {

// Results derived once from an immutable sample list (its playback timeline, for example),
// kept with the list so that every consumer shares them and they die with it. A copy starts
// empty, so a transformed table never sees its source's results.
class SampleAttachments {
public:
    SampleAttachments() = default;
    SampleAttachments(const SampleAttachments &) {}
    SampleAttachments &operator=(const SampleAttachments &) { return *this; }

    // The result stored under key, computing it first when absent. The computation runs
    // without the lock held, so it may itself ask for other results of the same list.
    template <typename T, typename Make>
    std::shared_ptr<const T> getOrCreate(std::string_view key, Make &&make) const
    {
        if (auto found = find(key))
            return std::static_pointer_cast<const T>(found);
        std::shared_ptr<const T> made = make();
        return std::static_pointer_cast<const T>(insertIfAbsent(key, made));
    }

    // The result stored under key, or null.
    template <typename T>
    std::shared_ptr<const T> get(std::string_view key) const
    {
        return std::static_pointer_cast<const T>(find(key));
    }
    // Stores a result under key, replacing any earlier one.
    void put(std::string_view key, std::shared_ptr<const void> value) const;

private:
    std::shared_ptr<const void> find(std::string_view key) const;
    std::shared_ptr<const void> insertIfAbsent(std::string_view key, std::shared_ptr<const void> value) const;

    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::string_view, std::shared_ptr<const void>>> entries_;
};

} // namespace quintrel
