#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event-log.h"
#include "http/http-request.h"
#include "http/http-response.h"
#include "print/print-service.h"

namespace tessaly {

/// GET /events: Server-Sent Events fed by one subscription to the print
/// system's own notifications. One watching thread asks the scheduler for
/// the subscription's new events (one request for every printer and job,
/// waiting where the scheduler waits, otherwise a short pause between two)
/// and fans each out to every open stream; no printer is asked in turn.
/// A stream holds no handler thread: its answer stays open on the network
/// queue and the watcher writes to it. The subscription is made when the
/// first stream opens and kept (renewed) until the hub ends; when the
/// scheduler goes away, the watcher subscribes again (backing off) and
/// every stream gets the printers' present state.
///
/// Event ids continue across subscriptions: the scheduler's sequence number
/// of the current one, plus the last id of those before. They continue across
/// restarts of the service too: a high-water mark kept in a file
/// (Settings::idMarkPath) is always ahead of every id given out, and a new
/// process starts above it. A stream opened with Last-Event-ID gets the
/// events after it that the scheduler still holds and the caller may see;
/// when they are held no longer (or the id is another process's), the
/// stream starts with one `snapshot` event (every printer and the caller's
/// jobs), then one `printer` event per printer; with no id, with the
/// `printer` events alone.
class PrintEventHub {
  public:
    /// The JSON of a printer event (a /printers entry) and of a job event.
    using PrinterJSON = std::function<nlohmann::json(const PrinterStatus&)>;
    using JobJSON = std::function<nlohmann::json(const JobStatus&)>;
    /// Whether a page of `origin` ("" when none was sent) may see a job.
    using JobVisible = std::function<bool(int jobID, const std::string& origin)>;
    /// The jobs a caller of `origin` may see, as job events carry them (a JSON array).
    using OriginJobs = std::function<nlohmann::json(const std::string& origin)>;

    struct Settings {
        std::size_t maxStreams = 32;
        std::chrono::milliseconds heartbeat{std::chrono::seconds(15)};
        /// Waits before subscribing again double from the first to the longest.
        std::chrono::milliseconds firstRetryDelay{std::chrono::milliseconds(250)};
        std::chrono::milliseconds longestRetryDelay{std::chrono::seconds(10)};
        /// How long a new stream waits for the first subscription.
        std::chrono::milliseconds subscribeWait{std::chrono::seconds(2)};
        /// The pause after a fetch that brought nothing: a scheduler that
        /// answers a waiting fetch at once (CUPS 2.4 does) is asked this often.
        std::chrono::milliseconds quietPause{std::chrono::milliseconds(200)};
        /// How often the subscription is renewed (well within its lease).
        std::chrono::milliseconds renewPeriod{std::chrono::minutes(20)};
        /// The file that keeps the ids' high-water mark across restarts;
        /// empty: ids start afresh in each process.
        std::string idMarkPath;
    };

    /// The JSON defaults to PrintEventJSON's and every job is visible.
    PrintEventHub(PrintEventSource& source, EventLog& logger, Settings settings);
    /// stop().
    ~PrintEventHub();
    PrintEventHub(const PrintEventHub&) = delete;
    PrintEventHub& operator=(const PrintEventHub&) = delete;

    /// Set before the first stream opens.
    void setPrinterJSON(PrinterJSON printerJSON) { printerJSON_ = std::move(printerJSON); }
    void setJobJSON(JobJSON jobJSON) { jobJSON_ = std::move(jobJSON); }
    void setJobVisible(JobVisible jobVisible) { jobVisible_ = std::move(jobVisible); }
    void setOriginJobs(OriginJobs originJobs) { originJobs_ = std::move(originJobs); }

    /// The route: an open text/event-stream answer, or 503 (JSON) when
    /// maxStreams are open already.
    HTTPResponse events(const HTTPRequest& request);

    /// Ends every stream cleanly, stops the watcher and ends the
    /// subscription. Idempotent.
    void stop();

    /// Open streams (for the status and the tests).
    std::size_t streamCount() const;

    /// Events kept to resume streams with exactly what the others were
    /// sent, as many as the scheduler keeps by default.
    static constexpr std::size_t keptEvents = 100;

    /// The text of one event: id (when positive), event name, one data line.
    static std::string frame(int64_t id, const std::string& event, const nlohmann::json& data);

    /// How far ahead of the last id the mark is written: one write per this many events.
    static constexpr int64_t idMarkStep = 1000;

  private:
    class Listener;
    /// A framed event on its way to the streams.
    struct Outgoing {
        int64_t id = 0;
        std::string text;
        /// 0 for a printer event.
        int jobID = 0;
    };

    void startWatching();
    void watch();
    /// Waits up to `delay`; false when the hub is stopping.
    bool pause(std::chrono::milliseconds delay);
    void publish(const PrintEvent& event);
    /// An event framed; a printer event says what the printer is like now.
    Outgoing outgoing(const PrintEvent& event, int64_t id);
    /// One `printer` event per printer, all with id `id`; their entries are
    /// added to `printers` when given.
    std::vector<Outgoing> snapshot(int64_t id, nlohmann::json* printers = nullptr);
    /// What a stream of `origin` opened after `lastEventID` starts with
    /// (only what it may see); `startsAfter` is set to the last id it covers
    /// (later events follow it).
    std::vector<Outgoing> opening(std::optional<int64_t> lastEventID, const std::string& origin,
                                  int64_t& startsAfter);
    /// Reads the high-water mark and writes the next one; the first id this
    /// process gives out is above every id an earlier one gave.
    void restoreIDMark();
    /// Writes the mark when `id` reaches it. Called with the lock held.
    void keepIDMark(int64_t id);
    void deliver(Listener& listener, const Outgoing& event);
    void heartbeats();
    void remove(Listener* listener);

    /// The print service's events; it outlives the hub.
    PrintEventSource& source_;
    EventLog& logger_;
    const Settings settings_;
    PrinterJSON printerJSON_;
    JobJSON jobJSON_;
    JobVisible jobVisible_;
    OriginJobs originJobs_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    /// The open streams.
    std::vector<std::shared_ptr<Listener>> listeners_;
    /// The current subscription (0: none yet, or lost) and how its sequence
    /// numbers map to ids.
    int subscription_ = 0;
    int64_t idOffset_ = 0;
    /// The last id given out.
    int64_t lastID_ = 0;
    /// The high-water mark as written: no id given out is above it.
    int64_t idMark_ = 0;
    /// The last keptEvents events sent, oldest first.
    std::deque<Outgoing> recent_;
    bool watching_ = false;
    bool stopping_ = false;
    std::thread watcher_;
    std::thread heartbeat_;
};

}  // namespace tessaly
