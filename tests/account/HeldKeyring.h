#pragma once
// A keyring whose reads and adds wait at gates until the test opens them
// (both start closed); each add is counted once made. Everything else goes
// straight to the keyring inside. Any thread.

#include "Platform/Keyring/Keyring.h"
#include "tests/support/Gate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace accounttests {

class HeldKeyring final : public platform::keyring::Keyring {
public:
    explicit HeldKeyring(platform::keyring::Keyring& inner) : inner_(inner) {}

    platform::keyring::CopyResult copy(const platform::keyring::ItemQuery& query) override {
        reads.pass();
        return inner_.copy(query);
    }
    platform::keyring::Status add(const platform::keyring::ItemQuery& query, const std::string& data) override {
        adds.pass();
        auto result = inner_.add(query, data);
        std::lock_guard lock(mutex_);
        ++added_;
        changed_.notify_all();
        return result;
    }
    platform::keyring::Status update(const platform::keyring::ItemQuery& query, const std::string& data) override {
        return inner_.update(query, data);
    }
    platform::keyring::Status remove(const platform::keyring::ItemQuery& query) override {
        return inner_.remove(query);
    }
    platform::keyring::Status unlock(const platform::keyring::ItemQuery& query, std::stop_token stop) override {
        return inner_.unlock(query, stop);
    }
    platform::Subscription observeReadability(std::function<void()> changed) override {
        return inner_.observeReadability(std::move(changed));
    }

    bool waitForAdd() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return added_ > 0; });
    }

    testsupport::Gate reads;
    testsupport::Gate adds;

private:
    platform::keyring::Keyring& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int added_ = 0;
};

}  // namespace accounttests
