#include "Platform/FileProvider/HostDownloads.h"

#include <cerrno>
#include <fcntl.h>

namespace platform::fileprovider {

namespace {

// A download that ends between the lookup and the open renames its file away: look again, a few times.
constexpr int openRounds = 4;

}  // namespace

std::shared_ptr<HostDownload> HostDownloads::join(HostContentStore& store, HostExtensionCalls& calls,
                                                  const ItemIdentifier& identifier, const ItemVersion& version,
                                                  const Data& contentKey, bool& isNew,
                                                  std::shared_ptr<HostDownload>& stopping) {
    const Key key{identifier, contentKey};
    std::lock_guard lock(mutex_);
    if (stopped_) return nullptr;
    // Ended ones go here, so the map holds only what runs or is stopping.
    std::erase_if(downloads_, [](const auto& entry) { return entry.second->hasEnded(); });
    auto found = downloads_.find(key);
    if (found != downloads_.end() && found->second->isStopping()) {
        stopping = found->second;  // it still writes the partial file: the new one resumes after it
        return nullptr;
    }
    isNew = found == downloads_.end();
    if (isNew) {
        auto fetch = [&calls, identifier, version](ReplicatedExtension::ContentsTarget target,
                                                   std::function<void(int)> ended) {
            return calls.streamContents(identifier, version, std::move(target), std::move(ended));
        };
        found = downloads_
                    .emplace(key, std::make_shared<HostDownload>(store.partialFile(identifier, key.second),
                                                                 std::move(fetch)))
                    .first;
    }
    found->second->addReader();
    return found->second;
}

int HostDownloads::open(HostContentStore& store, HostExtensionCalls& calls, const ItemIdentifier& identifier,
                        const ItemVersion& version, const Data& contentKey, Opened& opened) {
    for (int round = 0; round < openRounds; ++round) {
        if (auto stored = store.contents(identifier, contentKey)) {
            opened.descriptor.reset(::open(stored->c_str(), O_RDONLY | O_CLOEXEC));
            if (opened.descriptor) return 0;
            if (errno != ENOENT) return errno;
            continue;
        }
        bool isNew = false;
        std::shared_ptr<HostDownload> stopping;
        std::shared_ptr<HostDownload> download;
        try {
            download = join(store, calls, identifier, version, contentKey, isNew, stopping);
        } catch (const std::exception&) {
            return EIO;  // the partial file's folder could not be made
        }
        if (stopping) {
            if (stopping->waitEnded(calls.timeout()) == ETIMEDOUT) return ETIMEDOUT;
            continue;
        }
        if (!download) return EIO;  // the host is stopping
        // Made before the fetch opens it, so this descriptor and the fetch share one file.
        opened.descriptor.reset(
            ::open(download->partialFile().c_str(), O_RDONLY | O_CLOEXEC | (isNew ? O_CREAT : 0), 0600));
        if (!opened.descriptor) {
            const int openError = errno;
            if (isNew) download->failToStart(openError);
            download->removeReader();
            if (openError == ENOENT) continue;  // renamed whole meanwhile, or its folder went
            return openError;
        }
        // Not waited for: the reads wait for their bytes, so the open's answer and the
        // program's first read travel while the download starts.
        if (isNew) download->start();
        opened.download = std::move(download);
        return 0;
    }
    return EIO;
}

void HostDownloads::stopAll() {
    std::map<Key, std::shared_ptr<HostDownload>> downloads;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        downloads = downloads_;  // kept: a stopped one must end before another writes its file
    }
    for (auto& [key, download] : downloads) download->stop();
}

}  // namespace platform::fileprovider
