#pragma once

// The Drive API of the fake service on a FakeServer: items with paging, locked
// folders, the change feed with cursors and reset, folders, rename and move,
// deletion, download addresses on a FakeStorageHost, and uploads (set-up, part
// addresses in the three answer shapes, chunks at offsets, completion).
// Uploads address a file by parent and name: a completed upload replaces the
// file of that name, as a new item (a new id; the old one is deleted, and the
// feed says so) or as the same one with a new revision. A parent that is no
// folder the Drive holds (gone, or never there) is not found (404).
// Items carry the times they were made and their contents last changed, in
// one of the forms a service may write a date, and a revision that a service
// may leave out or keep across changes of the contents.
//
// Threads: routes run on the server's threads; every public member may be
// called from any thread (one lock guards the state).

#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct FakeDriveItem {
    std::int64_t id = 0;
    bool isFolder = false;
    std::string name;
    std::int64_t parent = 0;
    std::int64_t size = 0;
    std::string rev = "r1";
    bool locked = false;
    bool deleted = false;
    std::chrono::system_clock::time_point created = std::chrono::system_clock::now();
    std::chrono::system_clock::time_point modified = created;  // of the contents
};

struct FakeDriveUpload {
    std::string id;
    std::int64_t parent = 0;
    std::string name;
    std::int64_t size = 0;
    std::string fingerprint;
    std::string received;  // chunk mode: the bytes accepted so far
    int completions = 0;
};

class FakeDriveRoutes {
public:
    enum class PartShape { keyedObject, entries, ordered };
    // How "created" and "modified" are written: ISO 8601 text with milliseconds, or a number of seconds or of
    // milliseconds since 1970.
    enum class DateForm { isoText, seconds, milliseconds };
    // What "rev" tells of the contents: a new revision at each change (the one given), nothing (no "rev" key), or
    // nothing new (each item keeps the revision it was made with, whatever its contents become).
    enum class RevisionForm { perChange, absent, constant };
    // What a completed upload to the name of a file makes: a new item in its place, or the same item changed.
    enum class UploadIdentity { newItem, sameItem };

    // Routes under `apiPrefix` (e.g. "/api/v1"); requests must carry "Authorization: Bearer " + apiKey (the
    // Drive API's one key header), else 401.
    FakeDriveRoutes(FakeServer& server, FakeStorageHost& storage, std::string apiKey,
                    std::string apiPrefix = "/api/v1");
    ~FakeDriveRoutes();

    std::int64_t addFolder(std::int64_t parent, const std::string& name, bool locked = false);
    // The content is stored on the storage host under "/objects/ID".
    std::int64_t addFile(std::int64_t parent, const std::string& name, const std::string& content,
                         std::string rev = "r1");
    // Another device changes the file: these contents under a new revision (as the revision form says; the
    // storage host's entity tag follows `rev` in any form), in the change feed.
    void replaceContent(std::int64_t id, const std::string& content, std::string rev);
    std::optional<FakeDriveItem> item(std::int64_t id) const;
    std::vector<FakeDriveItem> children(std::int64_t parent) const;  // not deleted

    // The listing of `folder` also shows the item `id`, as a broken service
    // might (the folder itself, or one of its ancestors), after its own items.
    void alsoList(std::int64_t folder, std::int64_t id);
    void setPageSize(std::size_t items);  // of listings and change pages; default 100
    void requestReset();                  // the next change page says "reset"
    void setUploadMode(std::string mode, std::int64_t partSize = 8388608);
    void setPartShape(PartShape shape);
    void setDateForm(DateForm form);          // default isoText
    void setRevisionForm(RevisionForm form);  // default perChange
    void setUploadIdentity(UploadIdentity identity);  // default newItem
    // The next `times` completions answer 409 "incomplete" whatever was sent.
    void refuseCompletion(int times);
    std::vector<FakeDriveUpload> uploads() const;
    std::optional<std::string> uploadedContent(std::int64_t fileID) const;
    // The bytes the Drive holds: the sizes of its files, deleted ones left out.
    std::int64_t usedBytes() const;

    // The Drive as it stands, for keeping it across runs (the local service's state): every item,
    // deleted ones too since the change feed names them, the feed itself (so that a client's cursor
    // still means the same place) and the next id. Contents are read apart, one file at a time.
    struct Kept {
        std::vector<FakeDriveItem> items;  // by id
        std::vector<std::int64_t> changes;
        std::int64_t nextID = 100;
    };
    Kept kept() const;
    // The contents the storage host serves for the file `id`.
    std::optional<std::string> content(std::int64_t id) const;
    // Replaces the whole Drive with `kept`, each file not deleted with its `contents` (by id); uploads in
    // progress are forgotten. Throws std::invalid_argument, changing nothing, when `kept` does not hold
    // together (an id twice, a parent or a change that is no folder or item, an id not below nextID, a
    // file without its contents or with contents of another size).
    void restore(const Kept& kept, const std::map<std::int64_t, std::string>& contents);
    // Called after each request that changed the tree (a folder made, a rename or move, a deletion, a
    // completed upload), on the server's thread that answered it, outside the lock.
    void onChange(std::function<void()> changed);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace testsupport
