/*
 * Gives each thread a stack of open scopes, linked through enclosing_: construction pushes,
 * destruction pops. Scopes must therefore close in reverse order of opening on the thread that
 * opened them. fetch caches one answer per lowercased queue name.
 */
#include "ppd/ppd-request-scope.h"

#include "text/text.h"

namespace tessaly {

namespace {

thread_local PPDRequestScope* innermost = nullptr;

}  // namespace

PPDRequestScope::PPDRequestScope(QueuePPDFetch fetch)
    : fetch_(std::move(fetch)), enclosing_(innermost) {
    innermost = this;
}

PPDRequestScope::~PPDRequestScope() {
    innermost = enclosing_;
}

PPDRequestScope* PPDRequestScope::current() {
    return innermost;
}

const QueuePPD& PPDRequestScope::fetch(const std::string& queueName) {
    const std::string key = asciiLowercased(queueName);
    auto found = fetched_.find(key);
    if (found == fetched_.end()) {
        QueuePPD ppd;
        if (fetch_) {
            ppd = fetch_(queueName);
        } else {
            // Without a fetch function, a failure is cached and returned, so read still notes the
            // queue.
            ppd.location = queueName;
            ppd.failure = "no print scheduler to ask";
        }
        found = fetched_.emplace(key, std::move(ppd)).first;
    }
    return found->second;
}

}  // namespace tessaly
