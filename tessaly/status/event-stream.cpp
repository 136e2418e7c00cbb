#include "status/event-stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "core/state-file.h"
#include "http/json-value.h"
#include "status/print-event-json.h"

namespace tessaly {

/// One open stream: what it has been sent, and what waits while it opens.
class PrintEventHub::Listener : public ResponseStream {
  public:
    Listener(PrintEventHub& hub, std::string origin) : hub_(hub), origin(std::move(origin)) {}

    void start(std::shared_ptr<StreamWriter> streamWriter) override {
        std::lock_guard<std::mutex> hold(hub_.lock_);
        writer = std::move(streamWriter);
        if (stopped) {
            return;
        }
        if (hub_.stopping_) {
            // The hub stopped while this stream was opening.
            writer->end();
            return;
        }
        for (const auto& event : opening) {
            writer->write(event.text);
        }
        opening.clear();
        live = true;
        // Events that arrived while the stream was opening, after what it was sent.
        for (const auto& event : waiting) {
            hub_.deliver(*this, event);
        }
        waiting.clear();
    }

    void stop() override { hub_.remove(this); }

    PrintEventHub& hub_;
    const std::string origin;
    /// Guarded by the hub's lock, as is everything below.
    std::shared_ptr<StreamWriter> writer;
    /// What the stream starts with, and the events that arrive meanwhile.
    std::vector<Outgoing> opening;
    std::vector<Outgoing> waiting;
    /// The highest id it has been given (or starts after).
    int64_t sentUpTo = 0;
    bool live = false;
    bool stopped = false;
};

namespace {

std::optional<int64_t> lastEventID(const HTTPRequest& request) {
    auto text = request.header("last-event-id");
    if (!text || text->empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text->c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 0) {
        // An id this service never gives: nothing can be resumed from it.
        return -1;
    }
    return value;
}

}  // namespace

PrintEventHub::PrintEventHub(PrintEventSource& source, EventLog& logger, Settings settings)
    : source_(source),
      logger_(logger),
      settings_(settings),
      printerJSON_(PrintEventJSON::printer),
      jobJSON_(PrintEventJSON::job),
      jobVisible_([](int, const std::string&) { return true; }),
      originJobs_([](const std::string&) { return nlohmann::json::array(); }) {
    restoreIDMark();
}

void PrintEventHub::restoreIDMark() {
    if (settings_.idMarkPath.empty()) {
        return;
    }
    int64_t mark = 0;
    if (const std::optional<std::string> text = readStateFile(settings_.idMarkPath)) {
        std::string digits = *text;
        while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) {
            digits.pop_back();
        }
        const std::optional<int64_t> read = JSONValue::parseDecimalInteger(digits);
        if (read && *read >= 0 && *read < std::numeric_limits<int64_t>::max() / 2) {
            mark = *read;
        } else {
            logger_.warning("events", "event id mark unreadable; ids start again",
                            {{"path", settings_.idMarkPath}});
        }
    }
    // One above the mark: an id equal to it was another process's, and a
    // stream resuming from it must hear what it missed meanwhile.
    lastID_ = mark + 1;
    idMark_ = mark;
    keepIDMark(lastID_);
}

void PrintEventHub::keepIDMark(int64_t id) {
    if (settings_.idMarkPath.empty() || id <= idMark_) {
        return;
    }
    const int64_t mark = id + idMarkStep;
    std::string failure;
    if (!writeStateFile(settings_.idMarkPath, std::to_string(mark) + "\n", failure)) {
        // The ids still rise within this process; only a restart may repeat them.
        logger_.warning("events", "event id mark not kept", {{"error", failure}});
        idMark_ = id;
        return;
    }
    idMark_ = mark;
}

PrintEventHub::~PrintEventHub() {
    stop();
}

std::string PrintEventHub::frame(int64_t id, const std::string& event, const nlohmann::json& data) {
    std::string text;
    if (id > 0) {
        text += "id: " + std::to_string(id) + "\n";
    }
    text += "event: " + event + "\n";
    // Compact JSON has no line breaks, so one data line carries it.
    text += "data: " + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += "\n\n";
    return text;
}

std::size_t PrintEventHub::streamCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return listeners_.size();
}

HTTPResponse PrintEventHub::events(const HTTPRequest& request) {
    auto listener = std::make_shared<Listener>(*this, request.header("origin").value_or(""));
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) {
            return HTTPResponse::json(503, {{"ok", false}, {"error", "service is stopping"}});
        }
        if (listeners_.size() >= settings_.maxStreams) {
            logger_.warning("events", "event stream refused",
                            {{"streams", std::to_string(listeners_.size())}});
            return HTTPResponse::json(503, {{"ok", false}, {"error", "too many event streams"}});
        }
        // Joins now: what happens while its opening is worked out waits for it.
        listeners_.push_back(listener);
    }
    startWatching();
    int64_t startsAfter = 0;
    auto start = opening(lastEventID(request), listener->origin, startsAfter);
    {
        std::lock_guard<std::mutex> hold(lock_);
        listener->sentUpTo = startsAfter;
        listener->opening = std::move(start);
    }
    HTTPResponse response;
    response.contentType = std::string(HTTPResponse::eventStreamContentType);
    response.stream = listener;
    return response;
}

std::vector<PrintEventHub::Outgoing> PrintEventHub::opening(std::optional<int64_t> after,
                                                            const std::string& origin,
                                                            int64_t& startsAfter) {
    int subscription = 0;
    int64_t offset = 0;
    int64_t last = 0;
    {
        std::unique_lock<std::mutex> hold(lock_);
        // The present state must come after the subscription exists, or a
        // change between the two would be lost.
        changed_.wait_for(hold, settings_.subscribeWait,
                          [this] { return subscription_ != 0 || stopping_; });
        subscription = subscription_;
        offset = idOffset_;
        last = lastID_;
    }
    startsAfter = last;
    if (after && subscription != 0 && *after == last) {
        return {};
    }
    if (after && subscription != 0 && *after >= offset && *after < last) {
        const int64_t from = *after - offset + 1;
        auto batch = source_.fetch(subscription, from, false);
        if (batch.outcome == PrintEventBatch::Outcome::ok && !batch.events.empty() &&
            batch.events.front().sequence == from) {
            std::vector<Outgoing> replay;
            for (const auto& event : batch.events) {
                const int64_t id = offset + event.sequence;
                startsAfter = id;
                // A replay shows a caller what the live stream would have:
                // another page's job, or one printed elsewhere, stays unheard of.
                if (event.kind == PrintEvent::Kind::job && !jobVisible_(event.job.id, origin)) {
                    continue;
                }
                // What the other streams were sent, when it is still at hand.
                std::unique_lock<std::mutex> hold(lock_);
                auto sent = std::find_if(recent_.begin(), recent_.end(),
                                         [id](const Outgoing& kept) { return kept.id == id; });
                if (sent != recent_.end()) {
                    replay.push_back(*sent);
                    continue;
                }
                hold.unlock();
                replay.push_back(outgoing(event, id));
            }
            return replay;
        }
        // The scheduler holds them no longer: the present state instead.
    }
    nlohmann::json printers = nlohmann::json::array();
    std::vector<Outgoing> state = snapshot(last, &printers);
    if (after) {
        // A stream that missed events (another process's id, or events the
        // scheduler dropped) learns first where everything stands now,
        // its own jobs included, so that no job's end goes unheard.
        const nlohmann::json data = {{"printers", std::move(printers)},
                                     {"jobs", originJobs_(origin)}};
        state.insert(state.begin(), Outgoing{last, frame(last, "snapshot", data), 0});
    }
    return state;
}

std::vector<PrintEventHub::Outgoing> PrintEventHub::snapshot(int64_t id, nlohmann::json* printers) {
    std::vector<Outgoing> state;
    for (const auto& printer : source_.printers()) {
        nlohmann::json entry = printerJSON_(printer);
        state.push_back({id, frame(id, "printer", entry), 0});
        if (printers != nullptr) {
            printers->push_back(std::move(entry));
        }
    }
    return state;
}

void PrintEventHub::deliver(Listener& listener, const Outgoing& event) {
    if (!listener.live) {
        listener.waiting.push_back(event);
        return;
    }
    // A snapshot repeats the last id; events up to it are in it already.
    if (event.id <= listener.sentUpTo && event.id != 0) {
        return;
    }
    if (event.jobID != 0 && !jobVisible_(event.jobID, listener.origin)) {
        return;
    }
    listener.writer->write(event.text);
    listener.sentUpTo = std::max(listener.sentUpTo, event.id);
}

void PrintEventHub::remove(Listener* listener) {
    std::lock_guard<std::mutex> hold(lock_);
    listener->stopped = true;
    listeners_.erase(
        std::remove_if(listeners_.begin(), listeners_.end(),
                       [listener](const auto& held) { return held.get() == listener; }),
        listeners_.end());
}

void PrintEventHub::startWatching() {
    std::lock_guard<std::mutex> hold(lock_);
    if (watching_ || stopping_) {
        return;
    }
    watching_ = true;
    watcher_ = std::thread([this] { watch(); });
    heartbeat_ = std::thread([this] { heartbeats(); });
}

bool PrintEventHub::pause(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> hold(lock_);
    return !changed_.wait_for(hold, delay, [this] { return stopping_; });
}

void PrintEventHub::watch() {
    int subscription = 0;
    int stale = 0;
    int64_t next = 1;
    auto delay = settings_.firstRetryDelay;
    auto renewAt = std::chrono::steady_clock::now();
    // Set once events may have been missed: the streams then get the present state.
    bool lost = false;
    auto backOff = [&] {
        const bool goOn = pause(delay);
        delay = std::min(delay * 2, settings_.longestRetryDelay);
        return goOn;
    };
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_) {
                break;
            }
        }
        if (subscription == 0) {
            subscription = source_.subscribe();
            if (subscription == 0) {
                if (!backOff()) {
                    break;
                }
                continue;
            }
            if (stale != 0) {
                source_.unsubscribe(stale);
                stale = 0;
            }
            next = 1;
            renewAt = std::chrono::steady_clock::now() + settings_.renewPeriod;
            {
                std::lock_guard<std::mutex> hold(lock_);
                subscription_ = subscription;
                idOffset_ = lastID_;
            }
            changed_.notify_all();
            logger_.info("events", "subscribed to the scheduler's events",
                         {{"subscription", std::to_string(subscription)}});
            if (lost) {
                // lastID_ changes only on this thread.
                auto state = snapshot(lastID_);
                std::lock_guard<std::mutex> hold(lock_);
                for (const auto& listener : listeners_) {
                    for (const auto& event : state) {
                        if (listener->live) {
                            listener->writer->write(event.text);
                        } else {
                            listener->waiting.push_back(event);
                        }
                    }
                }
                lost = false;
            }
        }
        if (std::chrono::steady_clock::now() >= renewAt) {
            source_.renew(subscription);
            renewAt = std::chrono::steady_clock::now() + settings_.renewPeriod;
        }
        auto batch = source_.fetch(subscription, next, true);
        if (batch.outcome != PrintEventBatch::Outcome::ok) {
            // A scheduler that restarts may forget the subscription or its
            // events: a fresh one is the only sure start.
            logger_.warning("events", "scheduler's events interrupted; subscribing again",
                            {{"subscription", std::to_string(subscription)}});
            stale = batch.outcome == PrintEventBatch::Outcome::unreachable ? subscription : 0;
            subscription = 0;
            lost = true;
            {
                std::lock_guard<std::mutex> hold(lock_);
                subscription_ = 0;
            }
            if (!backOff()) {
                break;
            }
            continue;
        }
        delay = settings_.firstRetryDelay;
        if (batch.events.empty() && !pause(settings_.quietPause)) {
            break;
        }
        for (const auto& event : batch.events) {
            if (event.sequence >= next) {
                publish(event);
                next = event.sequence + 1;
            }
        }
    }
    if (subscription != 0) {
        source_.unsubscribe(subscription);
    }
}

PrintEventHub::Outgoing PrintEventHub::outgoing(const PrintEvent& event, int64_t id) {
    if (event.kind == PrintEvent::Kind::job) {
        return {id, frame(id, "job", jobJSON_(event.job)), event.job.id};
    }
    auto present = source_.printer(event.printer.name);
    return {id, frame(id, "printer", printerJSON_(present ? *present : event.printer)), 0};
}

void PrintEventHub::publish(const PrintEvent& event) {
    // idOffset_ changes only on this thread; the JSON is made outside the lock.
    Outgoing sent = outgoing(event, idOffset_ + event.sequence);
    std::lock_guard<std::mutex> hold(lock_);
    // Written before the id goes out, so no later process can give it again.
    keepIDMark(sent.id);
    lastID_ = std::max(lastID_, sent.id);
    for (const auto& listener : listeners_) {
        deliver(*listener, sent);
    }
    recent_.push_back(std::move(sent));
    if (recent_.size() > keptEvents) {
        recent_.pop_front();
    }
}

void PrintEventHub::heartbeats() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!changed_.wait_for(hold, settings_.heartbeat, [this] { return stopping_; })) {
        for (const auto& listener : listeners_) {
            if (listener->live) {
                listener->writer->write(": heartbeat\n\n");
            }
        }
    }
}

void PrintEventHub::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        for (const auto& listener : listeners_) {
            if (listener->writer) {
                listener->writer->end();
            }
        }
    }
    changed_.notify_all();
    source_.stopWaiting();
    if (watcher_.joinable()) {
        watcher_.join();
    }
    if (heartbeat_.joinable()) {
        heartbeat_.join();
    }
}

}  // namespace tessaly
