#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

/// The jobs this service submitted, newest last, with the printer and the
/// web page's origin each came from: only these are shown to callers, and a
/// page only its own origin's. Keeps the latest `capacity` jobs. Thread-safe.
/// With a file, the jobs outlive a restart of the service: a page that
/// follows its job across one still sees it.
class JobRegistry {
  public:
    static constexpr std::size_t kDefaultCapacity = 1000;

    /// `path`: the file that keeps the jobs (one JSON line each, read back
    /// here); empty keeps them in memory only.
    explicit JobRegistry(std::size_t capacity = kDefaultCapacity, std::string path = {});

    /// A submission under way, from before the job is sent until it is added
    /// (or the sending failed): the scheduler may announce the job before the
    /// service knows its id. A null registry makes it do nothing.
    class Submission {
      public:
        explicit Submission(JobRegistry* registry);
        ~Submission();
        Submission(const Submission&) = delete;
        Submission& operator=(const Submission&) = delete;

      private:
        JobRegistry* registry_;
    };

    /// Waits, at most `limit`, while `jobID` is unknown and a submission is
    /// under way (it may turn out to be that submission's job); returns at
    /// once for a known job or when nothing is being sent.
    void awaitKnown(int32_t jobID, std::chrono::milliseconds limit) const;

    /// `origin` is the request's Origin header; none for a program.
    void add(int32_t jobID, const std::string& printerID, const std::optional<std::string>& origin);
    /// Whether a caller with `origin` may see the job: it must be one of ours,
    /// and a page (a caller with an origin) sees only jobs its own origin
    /// submitted; a program sees them all.
    bool visible(int32_t jobID, const std::optional<std::string>& origin) const;
    /// The ids `origin` may see, newest first, at most `limit`; only the
    /// printer's when `printerID` is given (compared as queue names are, ignoring case).
    std::vector<int32_t> recent(const std::optional<std::string>& origin,
                                const std::optional<std::string>& printerID,
                                std::size_t limit) const;

  private:
    struct Entry {
        int32_t jobID = 0;
        std::string printerID;
        /// Normalised; none for a program.
        std::optional<std::string> origin;
    };
    static std::optional<std::string> key(const std::optional<std::string>& origin);
    static bool sees(const Entry& entry, const std::optional<std::string>& originKey);
    /// The file's entries, the latest `capacity_`; a line that does not read is skipped.
    void load();
    /// Appends the entry; rewrites the file with the kept entries when it
    /// has grown to twice what is kept. Called with the lock held.
    void keep(const Entry& entry);
    static std::string line(const Entry& entry);

    std::size_t capacity_;
    std::string path_;
    /// Lines in the file now.
    std::size_t fileLines_ = 0;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    int submitting_ = 0;
    std::deque<Entry> entries_;
};

}  // namespace tessaly
