#pragma once
// A keyring that is slow to answer, as one that must first be unlocked: a
// name of its own on the test's session bus that passes every call on to the
// Secret Service (org.freedesktop.secrets) and its answer back, the first
// answer only after `firstAnswerDelay`. A program finds it through
// SECRET_SERVICE_BUS_NAME, which libsecret reads.
//
// Threads: any. Calls are passed on one at a time, in the order they came,
// by a thread of its own. The connection's filter runs on GDBus's thread and
// reaches the service under a lock that the destructor takes first.

#include "tests/endtoend/BusLoop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

typedef struct _GDBusMessage GDBusMessage;

namespace endtoend {

class SlowSecretService {
public:
    static constexpr const char* busName = "fr.varnell.Tarvolin.Tests.SlowSecrets";

    explicit SlowSecretService(std::chrono::milliseconds firstAnswerDelay);
    ~SlowSecretService();

    bool owned() const { return owned_; }
    // Calls answered so far.
    int answered() const;

    // Called by the connection's filter for each call addressed to this name.
    void enqueue(GDBusMessage* call);

private:
    void passOn();
    void answer(GDBusMessage* call);

    const std::chrono::milliseconds firstAnswerDelay_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<GDBusMessage*> calls_;
    bool stopping_ = false;
    int answered_ = 0;
    bool owned_ = false;
    unsigned filter_ = 0;  // the connection's filter that hands calls to enqueue()
    std::unique_ptr<BusLoop> bus_;
    std::thread worker_;
};

}  // namespace endtoend
