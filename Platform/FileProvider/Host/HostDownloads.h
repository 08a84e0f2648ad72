#pragma once
// The downloads under way in the Drive host, one per item content, and how an
// open joins one: the whole stored file when there is one, else the download
// of it (started when none runs), whose partial file the handle reads while
// it lands. A download that started over is joined no more: an open waits for
// its end and reads the whole file. Stopping the host stops them all; their
// bytes stay for a resume.
//
// Threads: its own lock, never held across a wait; any thread.

#include "Platform/FileProvider/Host/HostContentStore.h"
#include "Platform/FileProvider/Host/HostDownload.h"
#include "Platform/FileProvider/Host/HostExtensionCalls.h"
#include "Platform/FileProvider/Model/Data.h"
#include "Platform/Files/FileDescriptor.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::fileprovider {

class HostDownloads {
public:
    struct Opened {
        files::FileDescriptor descriptor;        // read-only
        std::shared_ptr<HostDownload> download;  // none: the file is whole; else the caller is one of its readers
    };

    HostDownloads() = default;
    ~HostDownloads() { stopAll(); }
    HostDownloads(const HostDownloads&) = delete;
    HostDownloads& operator=(const HostDownloads&) = delete;

    // Opens the contents of `contentKey` (fetched as `version`): the whole stored
    // file, or the partial file of its download, whose reads wait for their bytes
    // (and fail as the download fails). An errno on failure (ETIMEDOUT past the
    // calls' time-out).
    int open(HostContentStore& store, HostExtensionCalls& calls, const ItemIdentifier& identifier,
             const ItemVersion& version, const Data& contentKey, Opened& opened);
    // Stops every download, and refuses new ones: the host is stopping.
    void stopAll();

    // Called with the item when one of its downloads started over (set once, before the first open).
    std::function<void(const ItemIdentifier&)> onStartedOver;

private:
    using Key = std::pair<ItemIdentifier, Data>;

    struct Joined {
        std::shared_ptr<HostDownload> download;  // joined: the caller is one of its readers
        bool isNew = false;                      // started by this open; `descriptor` is then its partial file
        std::shared_ptr<HostDownload> stopping;  // to wait for before another look
        files::FileDescriptor descriptor;
        int error = 0;  // the partial file could not be made
    };
    // The running download of that content, joined; a new one when none runs;
    // none when a stopped one must end first, or when the host stops. Throws
    // when the partial file's folder cannot be made.
    Joined join(HostContentStore& store, HostExtensionCalls& calls, const ItemIdentifier& identifier,
                const ItemVersion& version, const Data& contentKey);

    std::mutex mutex_;
    std::map<Key, std::shared_ptr<HostDownload>> downloads_;
    bool stopped_ = false;  // the host is stopping: no new download
};

}  // namespace platform::fileprovider
