#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace tessaly {

/// Removes print files from the job folder once they are older than the
/// retention time: at once, then periodically on a thread of its own.
///
/// The scheduler never needs these files after their request: the document is
/// streamed to it while the job is submitted, and it prints from its own spool
/// copy. A file is only read during the request that wrote it, which lasts
/// far less than the shortest retention the service accepts (a minute), so
/// age alone tells what may go. Only ordinary files directly in the folder
/// are removed; links, folders and whatever they lead to are left alone.
class JobFolderSweeper {
  public:
    /// Sweeps `folder` now and then every `period` until destroyed.
    JobFolderSweeper(std::string folder, std::chrono::seconds retention,
                     std::chrono::milliseconds period);
    /// The period a quarter of the retention, between one second and an hour.
    JobFolderSweeper(std::string folder, std::chrono::seconds retention);
    ~JobFolderSweeper();
    JobFolderSweeper(const JobFolderSweeper&) = delete;
    JobFolderSweeper& operator=(const JobFolderSweeper&) = delete;

    /// Removes the files in `folder` last modified more than `retention` ago;
    /// how many went. Never throws.
    static std::size_t sweep(const std::string& folder, std::chrono::seconds retention);

  private:
    void run();

    const std::string folder_;
    const std::chrono::seconds retention_;
    const std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tessaly
