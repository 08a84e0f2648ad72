#include "Platform/Http/CurlShare.h"

#include "Platform/Http/CurlGlobal.h"

#include <array>
#include <mutex>
#include <stdexcept>

namespace platform::http {

namespace {

// One lock per kind of shared data, so a DNS look-up never waits on the session cache.
std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks[data].lock(); }

void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks[data].unlock(); }

CURLSH* makeShare() {
    initialiseCurlOnce();
    CURLSH* share = curl_share_init();
    if (!share) throw std::runtime_error("libcurl could not make its share");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return share;
}

}  // namespace

CURLSH* processCurlShare() {
    // Never cleaned up: handles on other threads may still use it at exit.
    static CURLSH* share = makeShare();
    return share;
}

}  // namespace platform::http
