#pragma once
// The downloads under way in the Drive host, one per item content, and how an
// open joins one: the whole stored file when there is one, else the download
// of it (started when none runs), whose partial file the handle reads while
// it lands. Stopping the host stops them all; their bytes stay for a resume.
//
// Threads: its own lock, never held across a wait; any thread.

#include "Platform/FileProvider/Data.h"
#include "Platform/FileProvider/HostContentStore.h"
#include "Platform/FileProvider/HostDownload.h"
#include "Platform/FileProvider/HostExtensionCalls.h"
#include "Platform/Files/FileDescriptor.h"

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

private:
    using Key = std::pair<ItemIdentifier, Data>;

    // The running download of that content, joined; a new one when none runs;
    // none when a stopped one must end first (returned in `stopping`), or when the host stops.
    std::shared_ptr<HostDownload> join(HostContentStore& store, HostExtensionCalls& calls,
                                       const ItemIdentifier& identifier, const ItemVersion& version,
                                       const Data& contentKey, bool& isNew, std::shared_ptr<HostDownload>& stopping);

    std::mutex mutex_;
    std::map<Key, std::shared_ptr<HostDownload>> downloads_;
    bool stopped_ = false;  // the host is stopping: no new download
};

}  // namespace platform::fileprovider
