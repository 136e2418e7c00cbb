#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tessaly {

/// A queue's PPD as the print scheduler serves it.
struct QueuePPD {
    /// Where the scheduler serves it ("http://localhost:631/printers/Q.ppd"):
    /// the record's path, and the name in failure notes.
    std::string location;
    /// The file's bytes in whatever encoding it has; none when it could not be fetched.
    std::optional<std::string> bytes;
    /// Why not, when there are no bytes.
    std::string failure;
};

/// Asks the scheduler for one queue's PPD.
using QueuePPDFetch = std::function<QueuePPD(const std::string& queueName)>;

/// While one is open on a thread, PPDReader::read on that thread asks the
/// scheduler for the queue PPDs it cannot read from the queue PPD folder (an
/// ordinary user may not read that folder; a scheduler on another host keeps
/// it elsewhere). What it fetched, or failed to fetch, is kept until the scope
/// closes: one request reads a queue's PPD several times, but the queue may
/// change before the next request. Scopes nest; the innermost one is used.
class PPDRequestScope {
  public:
    explicit PPDRequestScope(QueuePPDFetch fetch);
    ~PPDRequestScope();
    PPDRequestScope(const PPDRequestScope&) = delete;
    PPDRequestScope& operator=(const PPDRequestScope&) = delete;

    /// The innermost scope open on the calling thread, or null.
    static PPDRequestScope* current();

    /// The queue's PPD, asked of the scheduler at most once per scope. Queue
    /// names are compared as the scheduler compares them, ignoring ASCII case.
    const QueuePPD& fetch(const std::string& queueName);

  private:
    QueuePPDFetch fetch_;
    std::map<std::string, QueuePPD> fetched_;
    PPDRequestScope* enclosing_;
};

}  // namespace tessaly
