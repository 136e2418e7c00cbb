/*
 * Follows the scheduler's printer and job events for PrintEventSource and answers printer-status
 * queries. Each pull subscription made by subscribe() may get a D-Bus push partner. fetch() then
 * does one of two things: it long-polls Get-Notifications on a connection kept in waiting_, or,
 * once a bus signal has been heard since the newest subscription, it waits in fetchOnSignal() for
 * signals and asks without waiting. Both paths parse the answer's event groups with events() and
 * take(), then read each job event's times. lock_ guards the shared state, but scheduler requests
 * run outside it, and stopWaiting() can come from another thread to end a waiting fetch.
 */
#include "platform/cups/cups-print-events.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/cups/cups-handles.h"
#include "platform/cups/cups-server.h"

namespace tessaly {

namespace {

/// The whole scheduler: a subscription here covers every printer and job.
constexpr const char* schedulerURI = "ipp://localhost/";
// Bounds how long httpConnect2 may take to reach the scheduler. Past it the connection is null,
// and each caller treats that as unreachable or as a failure.
constexpr int connectTimeoutMillis = 5000;

// Both the pull subscription and its D-Bus push partner ask for this same list, so they cover the
// same printer and job changes.
constexpr const char* subscribedEvents[] = {
    "printer-state-changed", "printer-added",     "printer-deleted",
    "job-created",           "job-state-changed", "job-completed",
};

// followServerEnvironment() runs before cupsServer() and ippPort() are read, so each new
// connection goes to the server they name at that moment. The connection is opened in blocking
// mode.
CupsConnection connectToScheduler() {
    followServerEnvironment();
    return CupsConnection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                       cupsEncryption(), 1, connectTimeoutMillis, nullptr));
}

ipp_t* newRequest(ipp_op_t operation) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, schedulerURI);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

// Any status up to successful-ok-events-complete counts as success, so
// successful-ok-ignored-or-substituted-attributes is accepted. A null response (no answer at all)
// is a failure.
bool succeeded(const IppMessage& response) {
    return response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Drops the keyword "none" and null values, so a printer whose only reason is "none" gets an empty
// list.
std::vector<std::string> keywords(ipp_attribute_t* attribute) {
    std::vector<std::string> values;
    for (int i = 0; i < ippGetCount(attribute); ++i) {
        const char* text = ippGetString(attribute, i, nullptr);
        if (text && std::string(text) != "none") {
            values.emplace_back(text);
        }
    }
    return values;
}

/// Fills `printer` and `job` from one attribute of an event or printer group.
/// Returns whether it named a job.
bool take(ipp_attribute_t* attribute, PrinterStatus& printer, JobStatus& job) {
    // Each caller skips nameless attributes before calling take(), so building this string never
    // sees null.
    const std::string name = ippGetName(attribute);
    const char* text = ippGetString(attribute, 0, nullptr);
    // printer-name fills both records, so a job event also knows its queue.
    if (name == "printer-name" && text) {
        printer.name = text;
        job.printer = text;
    } else if (name == "printer-state") {
        printer.state = ippGetInteger(attribute, 0);
    } else if (name == "printer-state-reasons") {
        printer.reasons = keywords(attribute);
    } else if (name == "printer-state-message" && text) {
        printer.message = text;
    } else if (name == "printer-is-accepting-jobs") {
        printer.acceptingJobs = ippGetBoolean(attribute, 0) != 0;
    } else if (name == "notify-job-id") {
        // Only notify-job-id makes a group a job event. A group with job-state but no job id stays
        // a printer event.
        job.id = ippGetInteger(attribute, 0);
        return true;
    } else if (name == "job-state") {
        job.state = static_cast<JobState>(ippGetInteger(attribute, 0));
    } else if (name == "job-state-reasons") {
        job.reasons = keywords(attribute);
    } else if (name == "job-printer-state-message" && text && *text) {
        job.message = text;
    } else if (name == "time-at-creation" && ippGetValueTag(attribute) == IPP_TAG_INTEGER) {
        // Times are read only when tagged as integers. An attribute with another value tag, such
        // as no-value, leaves the field as it was.
        job.createdAt = ippGetInteger(attribute, 0);
    } else if (name == "time-at-completed" && ippGetValueTag(attribute) == IPP_TAG_INTEGER) {
        job.completedAt = ippGetInteger(attribute, 0);
    } else if (name == "job-impressions-completed") {
        job.impressionsCompleted = ippGetInteger(attribute, 0);
    }
    return false;
}

// Each run of event-notification attributes becomes one event, and a separator or any other group
// ends it. The operation group before the first event yields nothing, because finish() keeps only
// groups that held an attribute.
std::vector<PrintEvent> events(ipp_t* response) {
    std::vector<PrintEvent> found;
    PrintEvent current;
    bool inGroup = false;
    bool isJob = false;
    auto finish = [&] {
        if (inGroup) {
            current.kind = isJob ? PrintEvent::Kind::job : PrintEvent::Kind::printer;
            found.push_back(std::move(current));
        }
        current = PrintEvent();
        inGroup = false;
        isJob = false;
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
         attribute = ippNextAttribute(response)) {
        if (!ippGetName(attribute) || ippGetGroupTag(attribute) != IPP_TAG_EVENT_NOTIFICATION) {
            finish();
            continue;
        }
        inGroup = true;
        if (std::string(ippGetName(attribute)) == "notify-sequence-number") {
            // The sequence number is stored on the event itself. take() has no case for it.
            current.sequence = ippGetInteger(attribute, 0);
        } else {
            // take() sits before the || so it runs for every attribute. With isJob first, every
            // attribute after notify-job-id would be skipped and the job's state never read.
            isJob = take(attribute, current.printer, current.job) || isJob;
        }
    }
    finish();
    return found;
}

void askForStatus(ipp_t* request) {
    static const char* const wanted[] = {"printer-name", "printer-state", "printer-state-reasons",
                                         "printer-state-message", "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
}

/// The printers of a CUPS-Get-Printers or Get-Printer-Attributes answer.
std::vector<PrinterStatus> printerGroups(ipp_t* response) {
    // Groups without a printer-name are dropped. unused absorbs the job fields that take() would
    // also fill.
    std::vector<PrinterStatus> found;
    std::optional<PrinterStatus> current;
    JobStatus unused;
    auto finish = [&] {
        if (current && !current->name.empty()) {
            found.push_back(std::move(*current));
        }
        current.reset();
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
         attribute = ippNextAttribute(response)) {
        if (!ippGetName(attribute) || ippGetGroupTag(attribute) != IPP_TAG_PRINTER) {
            finish();
            continue;
        }
        if (!current) {
            current.emplace();
        }
        take(attribute, *current, unused);
    }
    finish();
    return found;
}

/// A job notification carries no times: they are read from the job itself,
/// so a job event says when the job was made and finished, as the job routes do.
void addJobTimes(http_t* http, JobStatus& job) {
    // Runs one Get-Job-Attributes per job event, over the fetch's own connection. If it fails, the
    // job's times stay as the event left them.
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/jobs/%d", job.id);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    static const char* const wanted[] = {"time-at-creation", "time-at-completed"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    IppMessage response(cupsDoRequest(http, request, "/"));
    if (!succeeded(response)) {
        return;
    }
    PrinterStatus unused;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute;
         attribute = ippNextAttribute(response.get())) {
        if (ippGetName(attribute) && ippGetGroupTag(attribute) == IPP_TAG_JOB) {
            take(attribute, unused, job);
        }
    }
}

/// A subscription to every printer and job event: pulled ("ippget") or
/// pushed to `recipient`. Its id, or 0 with `refusal` set.
int createSubscription(http_t* http, const char* recipient, std::string& refusal) {
    // The lease is leaseSeconds (3600 s), so renew() must run within that time or the subscription
    // expires at the scheduler.
    ipp_t* request = newRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    if (recipient) {
        ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_URI, "notify-recipient-uri", nullptr,
                     recipient);
    } else {
        ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr,
                     "ippget");
    }
    ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                  static_cast<int>(std::size(subscribedEvents)), nullptr, subscribedEvents);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                  CupsPrintEventSource::leaseSeconds);
    IppMessage response(cupsDoRequest(http, request, "/"));
    if (!succeeded(response)) {
        refusal = cupsLastErrorString();
        return 0;
    }
    ipp_attribute_t* id =
        ippFindAttribute(response.get(), "notify-subscription-id", IPP_TAG_INTEGER);
    // An accepted request whose answer lacks notify-subscription-id also gives 0, and refusal is
    // left untouched.
    return id ? ippGetInteger(id, 0) : 0;
}

bool renewSubscription(int subscription) {
    // Opens a connection of its own and resets the lease to leaseSeconds.
    CupsConnection http = connectToScheduler();
    if (!http) {
        return false;
    }
    ipp_t* request = newRequest(IPP_OP_RENEW_SUBSCRIPTION);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                  subscription);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                  CupsPrintEventSource::leaseSeconds);
    return succeeded(IppMessage(cupsDoRequest(http.get(), request, "/")));
}

void cancelSubscription(int subscription) {
    CupsConnection http = connectToScheduler();
    if (!http) {
        return;
    }
    ipp_t* request = newRequest(IPP_OP_CANCEL_SUBSCRIPTION);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                  subscription);
    // The answer is only freed, so a failed cancel goes unreported.
    IppMessage(cupsDoRequest(http.get(), request, "/"));
}

/// Get-Notifications for one subscription on `http`.
PrintEventBatch askForEvents(http_t* http, int subscription, int64_t from, bool wait) {
    PrintEventBatch batch;
    ipp_t* request = newRequest(IPP_OP_GET_NOTIFICATIONS);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                  subscription);
    // from is the first sequence number wanted. notify-wait asks the scheduler to hold its answer
    // until an event arrives.
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                  static_cast<int>(from));
    ippAddBoolean(request, IPP_TAG_OPERATION, "notify-wait", wait ? 1 : 0);
    IppMessage response(cupsDoRequest(http, request, "/"));
    if (!response) {
        batch.outcome = PrintEventBatch::Outcome::unreachable;
    } else if (ippGetStatusCode(response.get()) == IPP_STATUS_ERROR_NOT_FOUND) {
        batch.outcome = PrintEventBatch::Outcome::subscriptionGone;
    } else if (!succeeded(response)) {
        // Refused for another reason (e.g. the scheduler is shutting down):
        // asking again later is all that can be done.
        batch.outcome = PrintEventBatch::Outcome::unreachable;
    } else {
        batch.events = events(response.get());
        // Each job event costs one more request, for its times, on the same connection.
        for (auto& event : batch.events) {
            if (event.kind == PrintEvent::Kind::job) {
                addJobTimes(http, event.job);
            }
        }
    }
    return batch;
}

/// The scheduler's D-Bus notifier: its signals go to the system bus.
constexpr const char* pushRecipient = "dbus://";

constexpr const char* pushedNote = "the scheduler's events are pushed over D-Bus";

}  // namespace

CupsPrintEventSource::CupsPrintEventSource(Note note) : note_(std::move(note)) {}

CupsPrintEventSource::~CupsPrintEventSource() {
    // The watcher cancels its subscription when it ends; one left here (a
    // watcher that never ended it) must not keep a notifier running.
    for (const auto& [pull, push] : partners_) {
        cancelSubscription(push);
    }
}

void CupsPrintEventSource::say(const std::string& message, const std::string& detail) {
    if (note_) {
        note_(message, detail);
    }
}

CupsDBusNotifier* CupsPrintEventSource::notifier() {
    std::string failure;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The bus is joined at most once. After that, the answer depends only on whether the bus
        // has since been lost.
        if (busTried_) {
            return busLost_ ? nullptr : notifier_.get();
        }
        busTried_ = true;
        notifier_ = CupsDBusNotifier::connect(failure);
        // If stopWaiting() came before the join, the new notifier is stopped at once, so no wait
        // on it can block.
        if (notifier_ && stopped_) {
            notifier_->stop();
        }
        if (notifier_) {
            return notifier_.get();
        }
    }
    // Reached only on the single failed join, so this note is said once. say() runs after lock_ is
    // released.
    say("no system bus: the scheduler's events are polled", failure);
    return nullptr;
}

int CupsPrintEventSource::subscribe() {
    CupsConnection http = connectToScheduler();
    if (!http) {
        return 0;
    }
    std::string refusal;
    // The pull subscription comes first. Without it nothing is pushed either, and 0 tells the
    // caller that subscribing failed.
    const int subscription = createSubscription(http.get(), nullptr, refusal);
    if (subscription == 0) {
        return 0;
    }
    if (CupsDBusNotifier* bus = notifier()) {
        // Counted before the partner is created, so a signal arriving while the partner is being
        // made already counts as heard.
        const uint64_t before = bus->signals();
        const int partner = createSubscription(http.get(), pushRecipient, refusal);
        bool sayRefusal = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (partner != 0) {
                partners_[subscription] = partner;
                // The notifier may send to another bus than this one: waits
                // rely on its signals only once one has come.
                signalsAtSubscribe_ = before;
                // heard_ is cleared for every new partner. Waits therefore poll until a fresh
                // signal arrives, even if an older partner was heard.
                heard_ = false;
            } else if (!refusalSaid_) {
                // Only the first refused push subscription is reported; later refusals stay quiet.
                refusalSaid_ = sayRefusal = true;
            }
        }
        if (sayRefusal) {
            say("the scheduler does not push events over D-Bus: they are polled", refusal);
        }
    }
    return subscription;
}

bool CupsPrintEventSource::renew(int subscription) {
    // The partner is renewed first. If that fails, the partner is only forgotten, and the return
    // value reflects the pull subscription alone.
    const int partner = pushPartner(subscription);
    if (partner != 0 && !renewSubscription(partner)) {
        // Gone (the scheduler dropped it): this subscription is polled.
        std::lock_guard<std::mutex> hold(lock_);
        partners_.erase(subscription);
    }
    return renewSubscription(subscription);
}

void CupsPrintEventSource::unsubscribe(int subscription) {
    int partner = 0;
    {
        // The entry is removed under lock_. Both cancels run after the lock is released, so lock_
        // is not held during the two scheduler requests.
        std::lock_guard<std::mutex> hold(lock_);
        auto found = partners_.find(subscription);
        if (found != partners_.end()) {
            partner = found->second;
            partners_.erase(found);
        }
    }
    if (partner != 0) {
        cancelSubscription(partner);
    }
    cancelSubscription(subscription);
}

int CupsPrintEventSource::pushPartner(int subscription) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = partners_.find(subscription);
    return found == partners_.end() ? 0 : found->second;
}

bool CupsPrintEventSource::heardLocked(bool& first) {
    first = false;
    // No notifier, a lost bus or no partner at all means polling.
    if (!notifier_ || busLost_ || partners_.empty()) {
        return false;
    }
    // Once set, heard_ stays true until subscribe() clears it or fetchOnSignal() gives up on
    // signals. first is true only on the call that sets it, so the note is said once per change.
    if (!heard_ && notifier_->signals() > signalsAtSubscribe_) {
        heard_ = first = true;
    }
    return heard_;
}

bool CupsPrintEventSource::pushing() {
    bool first = false;
    bool heard = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        heard = heardLocked(first);
    }
    if (first) {
        say(pushedNote);
    }
    return heard;
}

PrintEventBatch CupsPrintEventSource::fetch(int subscription, int64_t from, bool wait) {
    if (wait) {
        CupsDBusNotifier* bus = nullptr;
        bool firstHeard = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopped_) {
                return {};
            }
            // Only a subscription with a push partner waits on signals, and only after a signal
            // has been heard. Every other waiting fetch falls through to Get-Notifications with
            // notify-wait.
            if (partners_.count(subscription) != 0 && heardLocked(firstHeard)) {
                bus = notifier_.get();
            }
        }
        if (firstHeard) {
            say(pushedNote);
        }
        if (bus) {
            return fetchOnSignal(*bus, subscription, from);
        }
    }
    // A fetch that does not wait never registers its connection, so stopWaiting() cannot cut it
    // short.
    PrintEventBatch batch;
    CupsConnection http = connectToScheduler();
    if (!http) {
        batch.outcome = PrintEventBatch::Outcome::unreachable;
        return batch;
    }
    if (wait) {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopped_) {
            return batch;
        }
        // The connection is registered under lock_ so stopWaiting() can shut it. A stop already
        // seen returns an empty batch before asking.
        waiting_ = http.get();
    }
    batch = askForEvents(http.get(), subscription, from, wait);
    if (wait) {
        std::lock_guard<std::mutex> hold(lock_);
        // A stop during the wait discards whatever came back. The caller then sees the same empty
        // batch as for a stop before the wait.
        waiting_ = nullptr;
        if (stopped_) {
            return {};
        }
    }
    return batch;
}

PrintEventBatch CupsPrintEventSource::fetchOnSignal(CupsDBusNotifier& bus, int subscription,
                                                    int64_t from) {
    // Each ask opens a fresh connection and never sets notify-wait, because the waiting happens on
    // the bus instead.
    auto ask = [&] {
        CupsConnection http = connectToScheduler();
        if (!http) {
            PrintEventBatch batch;
            batch.outcome = PrintEventBatch::Outcome::unreachable;
            return batch;
        }
        return askForEvents(http.get(), subscription, from, false);
    };
    for (;;) {
        // Counted before asking: a signal that comes while the answer is on
        // its way ends the wait below at once.
        const uint64_t seen = bus.signals();
        PrintEventBatch batch = ask();
        // Errors and any events go straight back to the caller. Only an empty, successful answer
        // leads to a wait for a signal.
        if (batch.outcome != PrintEventBatch::Outcome::ok || !batch.events.empty()) {
            return batch;
        }
        // quietAsk (30 s) bounds this wait, and the returned Wake value says why it ended.
        switch (bus.waitBeyond(seen, quietAsk)) {
            case CupsDBusNotifier::Wake::signal:
                // A new signal came, so the loop asks again with seen counted afresh.
                continue;
            case CupsDBusNotifier::Wake::stopped:
                return {};
            case CupsDBusNotifier::Wake::closed: {
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    // busLost_ makes heardLocked() false from now on, so every later fetch polls.
                    busLost_ = true;
                }
                say("the system bus went away: the scheduler's events are polled");
                return {};
            }
            case CupsDBusNotifier::Wake::timeout: {
                batch = ask();
                if (!batch.events.empty() && bus.signals() == seen) {
                    // Events came without a signal: the notifier does not reach
                    // this bus (or lost one), so polling is the sure way.
                    {
                        std::lock_guard<std::mutex> hold(lock_);
                        heard_ = false;
                        // No signal count can exceed UINT64_MAX, so heard_ stays false until the
                        // next subscribe() sets a new baseline.
                        signalsAtSubscribe_ = UINT64_MAX;
                    }
                    say("the scheduler's signals missed an event: its events are polled");
                }
                // Back to the caller, which renews the subscription when due.
                return batch;
            }
        }
    }
}

void CupsPrintEventSource::stopWaiting() {
    std::lock_guard<std::mutex> hold(lock_);
    // stopped_ also bars later waits. fetch() checks it before and after each wait, and notifier()
    // stops any notifier joined after this.
    stopped_ = true;
    if (waiting_) {
        // Only the descriptor is shut: the waiting thread still owns the connection.
        httpShutdown(waiting_);
    }
    if (notifier_) {
        notifier_->stop();
    }
}

std::vector<PrinterStatus> CupsPrintEventSource::printers() {
    CupsConnection http = connectToScheduler();
    if (!http) {
        return {};
    }
    // CUPS-Get-Printers carries no printer-uri and lists every queue. Any failure gives an empty
    // list.
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    askForStatus(request);
    IppMessage response(cupsDoRequest(http.get(), request, "/"));
    return succeeded(response) ? printerGroups(response.get()) : std::vector<PrinterStatus>{};
}

std::optional<PrinterStatus> CupsPrintEventSource::printer(const std::string& name) {
    CupsConnection http = connectToScheduler();
    if (!http) {
        return std::nullopt;
    }
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    askForStatus(request);
    IppMessage response(cupsDoRequest(http.get(), request, "/"));
    // A failed request gives nullopt, and so does an answer with no named printer group.
    if (!succeeded(response)) {
        return std::nullopt;
    }
    auto found = printerGroups(response.get());
    if (found.empty()) {
        return std::nullopt;
    }
    return found.front();
}

}  // namespace tessaly
