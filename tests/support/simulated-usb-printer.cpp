/*
 * Simulates USB printers for tests. A host lists the printers added to it and opens them into
 * devices, devices open interfaces, and interfaces carry writes and reads over one State per
 * printer. Each write records its bytes and timeout, then turns the next queued Reply, or else the
 * responder's answer, into Output entries. Reads block on the shared condition variable until an
 * entry is due, their pipe's abort generation changes, or their interface closes. Successful
 * writes, reads, aborts and interface closes notify that variable, so blocked reads and the test's
 * waits re-check their conditions.
 */
#include "tests/support/simulated-usb-printer.h"

#include <algorithm>
#include <map>
#include <thread>

namespace tessaly::test {

using Clock = std::chrono::steady_clock;

Reply Reply::line(const std::string& text, std::chrono::milliseconds delay) {
    // The text gets CR LF appended, so Reply::line("OK") becomes one chunk "OK\r\n" of 4 bytes,
    // handed out after `delay`.
    return bytes(text + "\r\n", delay);
}

Reply Reply::bytes(const std::string& bytes, std::chrono::milliseconds delay) {
    // All the bytes form a single chunk, so one read with enough capacity gets them at once.
    return chunksOf({{bytes, delay}});
}

Reply Reply::chunksOf(std::vector<Chunk> chunks) {
    Reply reply;
    reply.chunks = std::move(chunks);
    return reply;
}

Reply Reply::failure(int32_t status) {
    Reply reply;
    // The reply has no chunks; writePipe turns it into one Output entry, and the read that reaches
    // that entry returns `status`.
    reply.readFailure = status;
    return reply;
}

Reply Reply::none() {
    // The write succeeds but adds no output, so a later read keeps waiting for other output, an
    // abort or a close.
    return Reply{};
}

SimulatedInterface SimulatedInterface::printer(uint16_t maxPacketSize) {
    // Pipe 1 is bulk OUT and pipe 2 is bulk IN, because pipeRef n maps to pipes[n - 1].
    return {{{kUsbDirectionOut, kUsbTransferTypeBulk, maxPacketSize},
             {kUsbDirectionIn, kUsbTransferTypeBulk, maxPacketSize}},
            kUsbSuccess};
}

SimulatedInterface SimulatedInterface::withoutBulkIn() {
    // Pipe 2 has the IN direction but not the bulk type; readPipe checks only direction, so reads
    // on it still work.
    constexpr uint8_t interruptTransfer = 3;
    return {{{kUsbDirectionOut, kUsbTransferTypeBulk, 64}, {kUsbDirectionIn, interruptTransfer, 8}},
            kUsbSuccess};
}

/// Everything the printer and its open handles share; handles keep it alive,
/// so a read still blocked after the test dropped the printer stays valid.
struct SimulatedUsbPrinter::State {
    /// One piece of output waiting for a read.
    struct Output {
        std::string bytes;
        std::chrono::milliseconds delay{0};
        // When set, the entry is a read failure rather than data, and its bytes are empty.
        std::optional<int32_t> failure;
        // Set by the first read that finds this entry at the front, so the delay counts from then,
        // not from the write that queued it.
        std::optional<Clock::time_point> readyAt;
    };

    mutable std::mutex lock;
    // waitUntilNoReadPending and waitForWrites also wait on this.
    mutable std::condition_variable changed;

    // Each write consumes the front reply; the responder is used only when this queue is empty.
    std::deque<Reply> replies;
    std::function<Reply(const std::string&)> responder;
    int32_t openStatus = kUsbSuccess;
    std::vector<SimulatedInterface> interfaces{SimulatedInterface::printer()};
    int32_t writeStatus = kUsbSuccess;
    std::chrono::milliseconds writeDelay{0};
    std::chrono::milliseconds openDelay{0};
    // When true, a change in abortGeneration no longer ends a read; only closing its interface
    // does.
    bool readsIgnoreAbort = false;

    // Shared by every interface of this printer; output that no read took stays here for the reads
    // of later commands.
    std::deque<Output> output;
    // Per pipe number, abortPipe bumps the counter; operator[] starts an unseen pipe at 0.
    std::map<uint8_t, uint64_t> abortGeneration;

    std::vector<std::string> writes;
    std::vector<uint32_t> writeTimeouts;
    int deviceOpens = 0;
    int deviceCloses = 0;
    int interfaceOpens = 0;
    int interfaceCloses = 0;
    int pipeAborts = 0;
    // Reads currently inside readPipe; waitUntilNoReadPending waits for this to reach 0.
    int pendingReads = 0;
};

// After close, this interface's reads return kUsbAborted and its writes return kUsbError.
class SimulatedUsbPrinter::Interface : public UsbInterface {
  public:
    Interface(std::shared_ptr<State> state, SimulatedInterface description)
        : state_(std::move(state)), description_(std::move(description)) {}

    // Counts one interface close unless close() already ran.
    ~Interface() override { close(); }

    int32_t numEndpoints(uint8_t& count) override {
        count = static_cast<uint8_t>(description_.pipes.size());
        return kUsbSuccess;
    }

    int32_t pipeProperties(uint8_t pipeRef, UsbPipeProperties& properties) override {
        // pipeRef 0 and any ref past the pipe count are not found; ref 1 is index 0.
        if (pipeRef == 0 || pipeRef > description_.pipes.size()) {
            return kUsbNotFound;
        }
        properties = description_.pipes[pipeRef - 1];
        return kUsbSuccess;
    }

    int32_t alternateSetting(uint8_t& value) override {
        value = 0;
        return kUsbSuccess;
    }

    int32_t writePipe(uint8_t pipeRef, const std::vector<uint8_t>& data,
                      uint32_t timeoutMillis) override {
        // Copied into a string so it can be recorded and passed to the responder.
        std::string written(data.begin(), data.end());
        std::chrono::milliseconds delay;
        {
            std::lock_guard guard(state_->lock);
            if (closed_ || !isPipe(pipeRef, kUsbDirectionOut)) {
                return kUsbError;
            }
            // Recorded before the delay and the status check, so writes that then time out or fail
            // still appear in writes().
            state_->writes.push_back(written);
            state_->writeTimeouts.push_back(timeoutMillis);
            delay = state_->writeDelay;
        }
        // Sleeps without the lock, and for no longer than the timeout. With a 300 ms delay and a
        // 100 ms timeout, it sleeps 100 ms and returns kUsbTimeout without consuming a reply.
        if (delay.count() > 0) {
            std::this_thread::sleep_for(std::min(delay, std::chrono::milliseconds(timeoutMillis)));
            if (delay.count() > static_cast<int64_t>(timeoutMillis)) {
                return kUsbTimeout;
            }
        }
        Reply reply;
        std::function<Reply(const std::string&)> responder;
        {
            std::lock_guard guard(state_->lock);
            // A failing write status leaves the reply queue and the output untouched.
            if (state_->writeStatus != kUsbSuccess) {
                return state_->writeStatus;
            }
            if (!state_->replies.empty()) {
                reply = std::move(state_->replies.front());
                state_->replies.pop_front();
            } else {
                responder = state_->responder;
            }
        }
        // The responder runs without the lock, so it can call printer methods such as queueReply;
        // the std::mutex is not recursive and would deadlock otherwise.
        if (responder) {
            reply = responder(written);
        }
        std::lock_guard guard(state_->lock);
        // Chunks go behind any output left over from earlier commands, with readyAt empty so their
        // delay starts when a read reaches them.
        for (auto& chunk : reply.chunks) {
            state_->output.push_back({chunk.bytes, chunk.delay, std::nullopt, std::nullopt});
        }
        // The failure goes after the chunks, so reads first drain the data and then fail.
        if (reply.readFailure) {
            state_->output.push_back({"", std::chrono::milliseconds(0), reply.readFailure, {}});
        }
        state_->changed.notify_all();
        return kUsbSuccess;
    }

    int32_t readPipe(uint8_t pipeRef, uint8_t* buffer, std::size_t capacity,
                     std::size_t& count) override {
        count = 0;
        std::unique_lock guard(state_->lock);
        if (!isPipe(pipeRef, kUsbDirectionIn)) {
            return kUsbError;
        }
        // Counted before waiting and uncounted at the single exit after the loop.
        ++state_->pendingReads;
        // Only aborts made after this read began can end it.
        const uint64_t generation = state_->abortGeneration[pipeRef];
        int32_t status = kUsbSuccess;
        while (true) {
            // Checked before the output, so a close or abort ends the read even when data is
            // ready.
            if (closed_ ||
                (!state_->readsIgnoreAbort && state_->abortGeneration[pipeRef] != generation)) {
                status = kUsbAborted;
                break;
            }
            if (state_->output.empty()) {
                // There is no deadline; a write, abort, close or another read wakes it.
                state_->changed.wait(guard);
                continue;
            }
            State::Output& next = state_->output.front();
            // A later read that finds the same entry keeps this deadline instead of restarting it.
            if (!next.readyAt) {
                next.readyAt = Clock::now() + next.delay;
            }
            if (Clock::now() < *next.readyAt) {
                // This wakes at the deadline or on a notify, and the loop then re-checks abort and
                // close first; that is how an abort cuts a delay short.
                state_->changed.wait_until(guard, *next.readyAt);
                continue;
            }
            if (next.failure) {
                status = *next.failure;
                state_->output.pop_front();
                break;
            }
            // With capacity 3 and an entry "abcdef", this copies "abc" and leaves "def" at the
            // front; its readyAt has passed, so the next read gets it at once.
            count = std::min(capacity, next.bytes.size());
            std::copy_n(next.bytes.begin(), count, buffer);
            if (count < next.bytes.size()) {
                next.bytes.erase(0, count);
            } else {
                state_->output.pop_front();
            }
            break;
        }
        --state_->pendingReads;
        // The notify lets waitUntilNoReadPending see the count drop, and lets other blocked reads
        // re-check the output.
        state_->changed.notify_all();
        return status;
    }

    // Any pipeRef is accepted. Bumping its generation ends every read then waiting on that pipe
    // number on any interface of this printer, unless reads ignore aborts.
    int32_t abortPipe(uint8_t pipeRef) override {
        std::lock_guard guard(state_->lock);
        ++state_->pipeAborts;
        ++state_->abortGeneration[pipeRef];
        state_->changed.notify_all();
        return kUsbSuccess;
    }

    void close() override {
        std::lock_guard guard(state_->lock);
        // A repeated close, including the one from the destructor, counts nothing.
        if (closed_) {
            return;
        }
        closed_ = true;
        ++state_->interfaceCloses;
        // Wakes blocked reads so they return kUsbAborted.
        state_->changed.notify_all();
    }

  private:
    bool isPipe(uint8_t pipeRef, uint8_t direction) const {
        // The direction test also rules out out-of-range refs.
        return pipeRef >= 1 && pipeRef <= description_.pipes.size() &&
               description_.pipes[pipeRef - 1].direction == direction;
    }

    std::shared_ptr<State> state_;
    // A copy taken at open, so a later setInterfaces does not change this interface.
    const SimulatedInterface description_;
    /// Guarded by the state's lock.
    bool closed_ = false;
};

class SimulatedUsbPrinter::Device : public UsbDevice {
  public:
    explicit Device(std::shared_ptr<State> state) : state_(std::move(state)) {}

    int32_t interfaceCount(std::size_t& count) override {
        std::lock_guard guard(state_->lock);
        // Reads the live list, so setInterfaces after the device was opened is visible here.
        count = state_->interfaces.size();
        return kUsbSuccess;
    }

    int32_t openInterface(std::size_t index, std::shared_ptr<UsbInterface>& interface) override {
        SimulatedInterface description;
        {
            std::lock_guard guard(state_->lock);
            if (index >= state_->interfaces.size()) {
                return kUsbNotFound;
            }
            description = state_->interfaces[index];
            // kUsbExclusiveAccess still yields an interface and is returned as the status; any
            // other failure returns no interface and counts no open.
            if (description.openStatus != kUsbSuccess &&
                description.openStatus != kUsbExclusiveAccess) {
                return description.openStatus;
            }
            ++state_->interfaceOpens;
        }
        int32_t status = description.openStatus;
        interface = std::make_shared<Interface>(state_, std::move(description));
        return status;
    }

    // This only counts the close; interfaces opened from this device stay open.
    void close() override {
        std::lock_guard guard(state_->lock);
        if (closed_) {
            return;
        }
        closed_ = true;
        ++state_->deviceCloses;
    }

  private:
    std::shared_ptr<State> state_;
    bool closed_ = false;
};

SimulatedUsbPrinter::SimulatedUsbPrinter(std::string productName, std::string serialNumber,
                                         std::string locationID)
    : productName_(std::move(productName)),
      serialNumber_(std::move(serialNumber)),
      locationID_(std::move(locationID)),
      state_(std::make_shared<State>()) {}

void SimulatedUsbPrinter::queueReply(Reply reply) {
    std::lock_guard guard(state_->lock);
    // Replies are consumed first in, first out, one per write.
    state_->replies.push_back(std::move(reply));
}

void SimulatedUsbPrinter::setResponder(std::function<Reply(const std::string&)> responder) {
    std::lock_guard guard(state_->lock);
    state_->responder = std::move(responder);
}

void SimulatedUsbPrinter::setOpenStatus(int32_t status) {
    std::lock_guard guard(state_->lock);
    state_->openStatus = status;
}

void SimulatedUsbPrinter::setOpenDelay(std::chrono::milliseconds delay) {
    std::lock_guard guard(state_->lock);
    state_->openDelay = delay;
}

void SimulatedUsbPrinter::setInterfaces(std::vector<SimulatedInterface> interfaces) {
    std::lock_guard guard(state_->lock);
    state_->interfaces = std::move(interfaces);
}

void SimulatedUsbPrinter::setWriteStatus(int32_t status) {
    std::lock_guard guard(state_->lock);
    state_->writeStatus = status;
}

void SimulatedUsbPrinter::setWriteDelay(std::chrono::milliseconds delay) {
    std::lock_guard guard(state_->lock);
    state_->writeDelay = delay;
}

void SimulatedUsbPrinter::setReadsIgnoreAbort(bool ignore) {
    std::lock_guard guard(state_->lock);
    // Reads already waiting check this each time they wake.
    state_->readsIgnoreAbort = ignore;
}

std::vector<std::string> SimulatedUsbPrinter::writes() const {
    std::lock_guard guard(state_->lock);
    // Returns a copy taken under the lock, so the test gets a stable snapshot.
    return state_->writes;
}

std::vector<uint32_t> SimulatedUsbPrinter::writeTimeouts() const {
    std::lock_guard guard(state_->lock);
    return state_->writeTimeouts;
}

int SimulatedUsbPrinter::deviceOpens() const {
    std::lock_guard guard(state_->lock);
    return state_->deviceOpens;
}

int SimulatedUsbPrinter::deviceCloses() const {
    std::lock_guard guard(state_->lock);
    return state_->deviceCloses;
}

int SimulatedUsbPrinter::interfaceOpens() const {
    std::lock_guard guard(state_->lock);
    return state_->interfaceOpens;
}

int SimulatedUsbPrinter::interfaceCloses() const {
    std::lock_guard guard(state_->lock);
    return state_->interfaceCloses;
}

int SimulatedUsbPrinter::pipeAborts() const {
    std::lock_guard guard(state_->lock);
    return state_->pipeAborts;
}

bool SimulatedUsbPrinter::waitUntilNoReadPending(std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    // The predicate form returns the predicate's value at the timeout, so true means no read was
    // pending in time.
    return state_->changed.wait_for(guard, limit, [this] { return state_->pendingReads == 0; });
}

bool SimulatedUsbPrinter::waitForWrites(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    // Writes count when recorded, so timed-out and failed writes count too.
    return state_->changed.wait_for(guard, limit, [&] { return state_->writes.size() >= count; });
}

std::shared_ptr<SimulatedUsbPrinter> SimulatedUsbHost::addPrinter(const std::string& productName,
                                                                  const std::string& serialNumber) {
    std::lock_guard guard(lock_);
    // Locations follow the order of adding: the first printer gets "17825792" and the second
    // "17891328", as decimal strings.
    auto location = std::to_string(0x01100000u + (printers_.size() << 16));
    printers_.push_back(std::make_shared<SimulatedUsbPrinter>(productName, serialNumber, location));
    return printers_.back();
}

void SimulatedUsbHost::setEnumerationStatus(int32_t status) {
    std::lock_guard guard(lock_);
    enumerationStatus_ = status;
}

int32_t SimulatedUsbHost::enumerateDevices(std::vector<UsbDeviceInfo>& devices) {
    std::lock_guard guard(lock_);
    // Cleared first, so a failing enumeration leaves the list empty.
    devices.clear();
    if (enumerationStatus_ != kUsbSuccess) {
        return enumerationStatus_;
    }
    for (std::size_t i = 0; i < printers_.size(); ++i) {
        const auto& printer = printers_[i];
        // The host reference is the printer's index, which openDevice parses back.
        devices.push_back({printer->serialNumber(), printer->productName(), printer->locationID(),
                           std::to_string(i)});
    }
    return kUsbSuccess;
}

int32_t SimulatedUsbHost::openDevice(const UsbDeviceInfo& device,
                                     std::shared_ptr<UsbDevice>& opened) {
    std::shared_ptr<SimulatedUsbPrinter> printer;
    {
        std::lock_guard guard(lock_);
        std::size_t index = std::stoul(device.hostReference);
        if (index >= printers_.size()) {
            return kUsbNotFound;
        }
        printer = printers_[index];
    }
    // The device holds this shared State, so it stays valid even if the test drops the printer.
    auto state = printer->state_;
    std::chrono::milliseconds delay;
    {
        std::lock_guard guard(state->lock);
        delay = state->openDelay;
    }
    // Sleeps without any lock, and openStatus is read only afterwards, so a test can change it
    // while the open hangs.
    std::this_thread::sleep_for(delay);
    std::lock_guard guard(state->lock);
    // As with interfaces, kUsbExclusiveAccess still yields a device and is returned as the status.
    if (state->openStatus != kUsbSuccess && state->openStatus != kUsbExclusiveAccess) {
        return state->openStatus;
    }
    ++state->deviceOpens;
    opened = std::make_shared<SimulatedUsbPrinter::Device>(state);
    return state->openStatus;
}

}  // namespace tessaly::test
