#include "Platform/FileProvider/Host/HostDownloads.h"

#include <cerrno>
#include <fcntl.h>

namespace platform::fileprovider {

namespace {

// A download that ends between the lookup and the open renames its file away: look again, a few times.
constexpr int openRounds = 4;

}  // namespace

HostDownloads::Joined HostDownloads::join(HostContentStore& store, HostExtensionCalls& calls,
                                          const ItemIdentifier& identifier, const ItemVersion& version,
                                          const Data& contentKey) {
    const Key key{identifier, contentKey};
    Joined joined;
    std::lock_guard lock(mutex_);
    if (stopped_) return joined;
    // Ended ones go here, so the map holds only what runs or is stopping.
    std::erase_if(downloads_, [](const auto& entry) { return entry.second->hasEnded(); });
    auto found = downloads_.find(key);
    if (found != downloads_.end() && (found->second->isStopping() || found->second->hasStartedOver())) {
        // It still writes the partial file: a new one resumes after it, or its whole file is read.
        joined.stopping = found->second;
        return joined;
    }
    if (found == downloads_.end()) {
        const auto partialFile = store.partialFile(identifier, key.second);
        // Made here, under the lock: an open that joins finds the very file the fetch writes.
        joined.descriptor.reset(::open(partialFile.c_str(), O_RDONLY | O_CLOEXEC | O_CREAT, 0600));
        if (!joined.descriptor) {
            joined.error = errno;
            return joined;
        }
        auto fetch = [&calls, identifier, version](ReplicatedExtension::ContentsTarget target,
                                                   std::function<void(int)> ended) {
            return calls.streamContents(identifier, version, std::move(target), std::move(ended));
        };
        auto startedOver = [told = onStartedOver, identifier] {
            if (told) told(identifier);
        };
        found = downloads_
                    .emplace(key, std::make_shared<HostDownload>(partialFile, std::move(fetch), std::move(startedOver)))
                    .first;
        joined.isNew = true;
    }
    found->second->addReader();
    joined.download = found->second;
    return joined;
}

int HostDownloads::open(HostContentStore& store, HostExtensionCalls& calls, const ItemIdentifier& identifier,
                        const ItemVersion& version, const Data& contentKey, Opened& opened) {
    for (int round = 0; round < openRounds; ++round) {
        if (auto stored = store.contents(identifier, contentKey)) {
            opened.descriptor.reset(::open(stored->c_str(), O_RDONLY | O_CLOEXEC));
            if (opened.descriptor) {
                HostContentStore::touch(*stored);
                return 0;
            }
            if (errno != ENOENT) return errno;
            continue;
        }
        Joined joined;
        try {
            joined = join(store, calls, identifier, version, contentKey);
        } catch (const std::exception&) {
            return EIO;  // the partial file's folder could not be made
        }
        if (joined.stopping) {
            if (joined.stopping->waitEnded(calls.timeout()) == ETIMEDOUT) return ETIMEDOUT;
            continue;
        }
        if (joined.error) return joined.error;
        if (!joined.download) return EIO;  // the host is stopping
        if (!joined.isNew)
            joined.descriptor.reset(::open(joined.download->partialFile().c_str(), O_RDONLY | O_CLOEXEC));
        if (!joined.descriptor) {
            const int openError = errno;
            joined.download->removeReader();
            if (openError == ENOENT) continue;  // renamed whole meanwhile, or its folder went
            return openError;
        }
        // Not waited for: the reads wait for their bytes, so the open's answer and the
        // program's first read travel while the download starts.
        if (joined.isNew) {
            joined.download->start();
            store.trim();  // room for what lands
        }
        opened.descriptor = std::move(joined.descriptor);
        opened.download = std::move(joined.download);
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
