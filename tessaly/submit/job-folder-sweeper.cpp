/*
 * Deletes aged regular files from one folder: the constructor sweeps once on the calling thread,
 * then starts a thread that sweeps again every period until the destructor sets stopping_ and
 * notifies it. The mutex guards only stopping_; sweeps run unlocked, so the destructor waits for
 * at most the sweep under way.
 */
#include "submit/job-folder-sweeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace tessaly {

JobFolderSweeper::JobFolderSweeper(std::string folder, std::chrono::seconds retention,
                                   std::chrono::milliseconds period)
    : folder_(std::move(folder)), retention_(retention), period_(period) {
    sweep(folder_, retention_);
    thread_ = std::thread([this] { run(); });
}

JobFolderSweeper::JobFolderSweeper(std::string folder, std::chrono::seconds retention)
    : JobFolderSweeper(std::move(folder), retention,
                       std::clamp<std::chrono::milliseconds>(retention / 4, std::chrono::seconds(1),
                                                             std::chrono::hours(1))) {}

JobFolderSweeper::~JobFolderSweeper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void JobFolderSweeper::run() {
    std::unique_lock lock(mutex_);
    // The predicate form returns false only on timeout, which triggers a sweep; spurious wakeups
    // recheck stopping_, and true ends the loop.
    while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
        lock.unlock();
        sweep(folder_, retention_);
        lock.lock();
    }
}

std::size_t JobFolderSweeper::sweep(const std::string& folder, std::chrono::seconds retention) {
    // Opened without following a link, and every name resolved relative to
    // it: a folder swapped for a link mid-sweep leads nowhere else.
    const int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFD < 0) {
        return 0;
    }
    DIR* listing = ::fdopendir(folderFD);
    if (!listing) {
        ::close(folderFD);
        return 0;
    }
    // With a retention of 600 s, a file modified exactly 600 s ago stays; only strictly older ones
    // go.
    const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(retention.count());
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        struct stat status {};
        // "." and ".." are directories and fail S_ISREG, as do links, since fstatat does not
        // follow them.
        if (::fstatat(folderFD, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_mtime >= cutoff) {
            continue;
        }
        // A file already removed by someone else fails here and is not counted.
        if (::unlinkat(folderFD, entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}

}  // namespace tessaly
