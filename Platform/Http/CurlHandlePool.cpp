#include "Platform/Http/CurlHandlePool.h"

#include "Platform/Http/CurlGlobal.h"
#include "Platform/Http/CurlShare.h"
#include "Platform/Http/HttpClient.h"

#include <mutex>
#include <vector>

namespace platform::http {

struct PooledHandle::Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::string origin;  // of the handle's last load

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        // Never in the multi handle here: a load removes it before giving the handle back.
        if (multi) curl_multi_cleanup(multi);
        if (easy) curl_easy_cleanup(easy);
    }
};

namespace {

class Pool {
public:
    std::unique_ptr<PooledHandle::Handles> take(std::string_view origin) {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                // The most recent one that spoke to this origin, else the most recent one.
                auto chosen = std::prev(idle_.end());
                for (auto candidate = idle_.rbegin(); candidate != idle_.rend(); ++candidate) {
                    if ((*candidate)->origin == origin) {
                        chosen = std::prev(candidate.base());
                        break;
                    }
                }
                auto handles = std::move(*chosen);
                idle_.erase(chosen);
                handles->origin = origin;
                return handles;
            }
        }
        return made(origin);
    }

    void give(std::unique_ptr<PooledHandle::Handles> handles) {
        std::unique_ptr<PooledHandle::Handles> dropped;
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(std::move(handles));
            if (idle_.size() > pooledHandles) {
                dropped = std::move(idle_.front());
                idle_.erase(idle_.begin());
            }
        }
        // Its connections close outside the lock.
    }

private:
    static std::unique_ptr<PooledHandle::Handles> made(std::string_view origin) {
        initialiseCurlOnce();
        auto handles = std::make_unique<PooledHandle::Handles>();
        handles->multi = curl_multi_init();
        handles->easy = curl_easy_init();
        if (!handles->multi || !handles->easy) throw TransportError(TransportError::Kind::failed, "libcurl could not start");
        curl_multi_setopt(handles->multi, CURLMOPT_MAXCONNECTS, connectionsPerHandle);
        handles->origin = origin;
        return handles;
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<PooledHandle::Handles>> idle_;  // least recently given back first
};

Pool& pool() {
    // Never destroyed: a load on another thread may still give its handle back at exit.
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

PooledHandle::PooledHandle(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {
    curl_easy_reset(handles_->easy);
    curl_easy_setopt(handles_->easy, CURLOPT_SHARE, processCurlShare());
}

PooledHandle::~PooledHandle() { pool().give(std::move(handles_)); }

CURL* PooledHandle::easy() const { return handles_->easy; }

CURLM* PooledHandle::multi() const { return handles_->multi; }

PooledHandle borrowHandle(std::string_view origin) { return PooledHandle(pool().take(origin)); }

}  // namespace platform::http
