/*
 * Keeps the ids of submitted jobs in a bounded deque, dropping the oldest first, each with its
 * printer and normalised origin, and answers which of them a caller may see. All shared state sits
 * under lock_. add appends and persists through keep, while visible and recent only read.
 * Submission counts sends in flight, so awaitKnown can wait on changed_ for an id the scheduler
 * announced before add recorded it. With a path, load replays the JSON-lines file at construction.
 */
#include "status/job-registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include "core/state-file.h"

#include "http/origin-policy.h"
#include "text/text.h"

namespace tessaly {

JobRegistry::JobRegistry(std::size_t capacity, std::string path)
    : capacity_(std::max<std::size_t>(capacity, 1)), path_(std::move(path)) {
    load();
}

std::string JobRegistry::line(const Entry& entry) {
    nlohmann::json object = {{"jobID", entry.jobID}, {"printerID", entry.printerID}};
    if (entry.origin) {
        object["origin"] = *entry.origin;
    }
    // The replace handler writes invalid UTF-8 in a printer id or origin as replacement characters
    // instead of throwing, so one odd name cannot stop the file from being written.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void JobRegistry::load() {
    if (path_.empty()) {
        return;
    }
    const std::optional<std::string> text = readStateFile(path_);
    if (!text) {
        return;
    }
    std::istringstream lines(*text);
    std::string read;
    while (std::getline(lines, read)) {
        // Every line is counted, whether it reads or not, since it still sits in the file.
        ++fileLines_;
        try {
            const nlohmann::json object = nlohmann::json::parse(read);
            Entry entry;
            entry.jobID = object.at("jobID").get<int32_t>();
            entry.printerID = object.at("printerID").get<std::string>();
            if (auto origin = object.find("origin"); origin != object.end()) {
                entry.origin = origin->get<std::string>();
            }
            entries_.push_back(std::move(entry));
        } catch (const nlohmann::json::exception&) {
            // A line cut short by a crash: that job is forgotten, the others
            // stay, and the next job rewrites the file rather than joining it.
            fileLines_ = 2 * capacity_;
            continue;
        }
        // Trims as it goes, so a file longer than the capacity keeps only its last capacity_
        // entries.
        if (entries_.size() > capacity_) {
            entries_.pop_front();
        }
    }
}

void JobRegistry::keep(const Entry& entry) {
    if (path_.empty()) {
        return;
    }
    std::string failure;
    // With capacity 1000, the append that would make the 2000th line instead rewrites the file
    // with the kept entries. The new entry is among them, because add pushes it before calling.
    if (fileLines_ + 1 >= 2 * capacity_) {
        // Also after a broken line: the whole file is written afresh.
        std::string text;
        for (const Entry& kept : entries_) {
            text += line(kept) + "\n";
        }
        if (writeStateFile(path_, text, failure)) {
            // The file now holds exactly the kept entries. If a write fails, fileLines_ is left as
            // it was, and the next add tries the same step again.
            fileLines_ = entries_.size();
            return;
        }
    } else if (appendStateLine(path_, line(entry), failure)) {
        ++fileLines_;
        return;
    }
    // Kept in memory regardless: only a restart would forget the job.
    (void)failure;
}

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
    // Wakes on each add and at each Submission's end, and returns once the limit passes even if
    // neither comes.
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
    // A program (no key) sees every entry. A page sees only entries with its own key, never those
    // a program submitted, whose origin is empty.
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
        // keep runs under the lock, so file writes follow the order of adds.
        keep(entries_.back());
    }
    // Wakes awaitKnown callers that may be waiting for this id.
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
    // Walks from the newest end and stops once limit ids are found; a limit of 0 returns none.
    for (auto it = entries_.rbegin(); it != entries_.rend() && ids.size() < limit; ++it) {
        if (sees(*it, originKey) &&
            (!printer || UnicodeText::lowercased(it->printerID) == *printer)) {
            ids.push_back(it->jobID);
        }
    }
    return ids;
}

}  // namespace tessaly
