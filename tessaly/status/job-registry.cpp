#include "status/job-registry.h"

#include <algorithm>

#include "http/origin-policy.h"
#include "text/text.h"

namespace tessaly {

JobRegistry::JobRegistry(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

JobRegistry::Submission::Submission(JobRegistry* registry) : registry_(registry) {
    if (registry_ != nullptr) {
        std::lock_guard<std::mutex> guard(registry_->lock_);
        ++registry_->submitting_;
    }
}

JobRegistry::Submission::~Submission() {
    if (registry_ != nullptr) {
        {
            std::lock_guard<std::mutex> guard(registry_->lock_);
            --registry_->submitting_;
        }
        registry_->changed_.notify_all();
    }
}

void JobRegistry::awaitKnown(int32_t jobID, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, limit, [&] {
        return submitting_ == 0 ||
               std::any_of(entries_.begin(), entries_.end(),
                           [jobID](const Entry& entry) { return entry.jobID == jobID; });
    });
}

std::optional<std::string> JobRegistry::key(const std::optional<std::string>& origin) {
    if (!origin) {
        return std::nullopt;
    }
    // An origin that does not parse (e.g. "null" from a sandboxed frame) is
    // kept as sent: it matches only itself.
    return OriginPolicy::normalized(*origin).value_or(*origin);
}

bool JobRegistry::sees(const Entry& entry, const std::optional<std::string>& originKey) {
    return !originKey || entry.origin == originKey;
}

void JobRegistry::add(int32_t jobID, const std::string& printerID,
                      const std::optional<std::string>& origin) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.push_back({jobID, printerID, key(origin)});
        while (entries_.size() > capacity_) {
            entries_.pop_front();
        }
    }
    changed_.notify_all();
}

bool JobRegistry::visible(int32_t jobID, const std::optional<std::string>& origin) const {
    const std::optional<std::string> originKey = key(origin);
    std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.jobID == jobID && sees(entry, originKey);
    });
}

std::vector<int32_t> JobRegistry::recent(const std::optional<std::string>& origin,
                                         const std::optional<std::string>& printerID,
                                         std::size_t limit) const {
    const std::optional<std::string> originKey = key(origin);
    const std::optional<std::string> printer =
        printerID ? std::optional<std::string>(UnicodeText::lowercased(*printerID)) : std::nullopt;
    std::vector<int32_t> ids;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = entries_.rbegin(); it != entries_.rend() && ids.size() < limit; ++it) {
        if (sees(*it, originKey) &&
            (!printer || UnicodeText::lowercased(it->printerID) == *printer)) {
            ids.push_back(it->jobID);
        }
    }
    return ids;
}

}  // namespace tessaly
