/*
 * Serves a tree of files and folders from memory over HTTP, while direct calls set up, inspect or
 * replace the same tree. Items are marked deleted rather than erased, and a log of changed ids
 * feeds the change route, so code that alters an item also logs it. File bytes live on the storage
 * host under "/objects/ID", and the routes hand out addresses there. An upload is opened first,
 * filled by chunks or by parts put on the storage host, then completed, which turns it into a
 * file. Requests run under one mutex, and the change callback runs after it is released.
 */
#include "tests/support/FakeDriveRoutes.h"

#include "Vennacor/DriveCodeWords.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace testsupport {

using nlohmann::json;
namespace codes = vennacor::drivecodes;

// The helpers in here take no lock themselves: callers hold the mutex already. It is not
// recursive, so a helper or route handler that called a locking public member would deadlock.
struct FakeDriveRoutes::State {
    mutable std::mutex mutex;
    // Not owned: the storage host must outlive the routes that use it.
    FakeStorageHost* storage = nullptr;
    std::string apiKey;
    // The root has no entry here; it is the id 0, which isFolder accepts by itself. Deleted items
    // stay, because the change log still refers to them by id.
    std::map<std::int64_t, FakeDriveItem> items;
    std::multimap<std::int64_t, std::int64_t> alsoListed;  // folder -> item shown there too
    // Filled by completed uploads alone; files added by addFile are not in it.
    std::map<std::int64_t, std::string> contents;          // uploaded files
    // A client's cursor is an index into this list, so entries may be appended but not removed or
    // reordered, or old cursors would point at other changes. One id may appear many times.
    std::vector<std::int64_t> changeLog;                   // ids in order of change
    // Rises with each new item, so ids follow the order of creation, which the paging of listings
    // relies on.
    std::int64_t nextID = 100;
    std::size_t pageSize = 100;
    bool resetNext = false;
    std::string uploadMode = "chunk";
    std::int64_t partSize = 8388608;
    PartShape partShape = PartShape::keyedObject;
    DateForm dateForm = DateForm::isoText;
    RevisionForm revisionForm = RevisionForm::perChange;
    int refusedCompletions = 0;
    UploadIdentity uploadIdentity = UploadIdentity::newItem;
    // One counter for all files. It is raised before use, so the first upload that keeps its item
    // gets "u2".
    int revisions = 1;
    std::map<std::string, FakeDriveUpload> uploads;  // by id
    int nextUpload = 1;
    std::function<void()> onChange;

    json itemJSON(const FakeDriveItem& item) const {
        json written{{"id", item.id},
                     {"type", item.isFolder ? "folder" : "file"},
                     {"name", item.name},
                     {"parent", item.parent},
                     {"size", item.size},
                     {"created", dateJSON(item.created)},
                     {"modified", dateJSON(item.modified)},
                     {"rev", item.rev},
                     {"locked", item.locked},
                     {"deleted", item.deleted}};
        // The key itself goes, rather than its value becoming empty, so a client sees no revision
        // at all.
        if (revisionForm == RevisionForm::absent) written.erase("rev");
        return written;
    }
    // Writes one moment in the chosen form. For 1500 ms after the epoch: the number 1500, the
    // number 1, or the text "1970-01-01T00:00:01.500Z".
    json dateJSON(std::chrono::system_clock::time_point date) const {
        using namespace std::chrono;
        // The type needs its full name: the variable being declared already hides the short name
        // milliseconds within its own initializer.
        const auto milliseconds = duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
        if (dateForm == DateForm::milliseconds) return milliseconds;
        if (dateForm == DateForm::seconds) return milliseconds / 1000;
        const auto seconds = static_cast<std::time_t>(milliseconds / 1000);
        std::tm utc{};
        ::gmtime_r(&seconds, &utc);
        char text[40];
        const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        // strftime has no field for fractions of a second, so they are appended where it stopped.
        // The date takes 19 characters and this suffix 5, which fits the buffer with its end mark.
        std::snprintf(text + length, sizeof text - length, ".%03lldZ", static_cast<long long>(milliseconds % 1000));
        return text;
    }
    void changed(std::int64_t id) { changeLog.push_back(id); }
    // Finds the first item, by id, of that name in the folder, passing over deleted ones so that
    // their names are free again. Item ids are positive, so the default -1 leaves nobody out. The
    // pointer stays valid while items are added, since a std::map does not move its entries.
    FakeDriveItem* named(std::int64_t parent, const std::string& name, std::int64_t except = -1) {
        for (auto& [id, item] : items)
            if (!item.deleted && item.parent == parent && item.name == name && id != except) return &item;
        return nullptr;
    }
    bool nameTaken(std::int64_t parent, const std::string& name, std::int64_t except = -1) {
        return named(parent, name, except) != nullptr;
    }
    // The item and, for a folder, all it holds: each deletion in the feed.
    void remove(std::int64_t id) {
        // Marked before going down, so an item already visited is not entered again and the
        // recursion ends. The loop below may recurse safely while iterating because entries are
        // only flagged, not erased. Deleting folder 100 that holds file 101 logs 100, then 101.
        items.at(id).deleted = true;
        changed(id);
        for (auto& [child, item] : items)
            if (item.parent == id && !item.deleted) remove(child);
    }
    // The root, or a folder the Drive still holds.
    bool isFolder(std::int64_t id) const {
        if (id == 0) return true;
        const auto found = items.find(id);
        return found != items.end() && found->second.isFolder && !found->second.deleted;
    }
    // A completed upload: the file it replaces, if any, goes, and a new one takes its place.
    Reply storeUpload(const FakeDriveUpload& upload, const std::string& content) {
        // Checked again here although the upload was opened on a good parent: the folder may have
        // been deleted while the bytes were coming in.
        if (!isFolder(upload.parent)) return Reply::json(404, json{{"error", "not_found"}}.dump());
        auto* replaced = named(upload.parent, upload.name);
        // A folder is not replaced by a file of the same name; the upload is refused and the tree
        // stays as it was.
        if (replaced && replaced->isFolder) return Reply::json(409, json{{"error", "name_exists"}}.dump());
        // The item keeps its id, place and creation time; size, modification time and contents
        // change.
        if (replaced && uploadIdentity == UploadIdentity::sameItem) {
            replaced->size = upload.size;
            replaced->modified = std::chrono::system_clock::now();
            const auto rev = "u" + std::to_string(++revisions);
            // The entity tag below uses the new revision in any form, while the item shows it only
            // when revisions follow the contents.
            if (revisionForm == RevisionForm::perChange) replaced->rev = rev;
            contents[replaced->id] = content;
            storage->putObject("/objects/" + std::to_string(replaced->id), content, "\"" + rev + "\"");
            changed(replaced->id);
            return Reply::json(200, json{{"item", itemJSON(*replaced)}}.dump());
        }
        // The old item is logged before the new one: if 100 is replaced by 101, the feed gains 100
        // (deleted) and then 101, so a client reading in order frees the name before it meets the
        // new file.
        if (replaced) {
            replaced->deleted = true;
            changed(replaced->id);
        }
        // The fields follow the order of FakeDriveItem: id, folder flag, name, parent, size,
        // revision, locked, deleted. Both times are left to their defaults, the present moment.
        FakeDriveItem file{nextID++, false, upload.name, upload.parent, upload.size, "r1", false, false};
        items[file.id] = file;
        contents[file.id] = content;
        storage->putObject("/objects/" + std::to_string(file.id), content);  // downloadable
        changed(file.id);
        return Reply::json(200, json{{"item", itemJSON(file)}}.dump());
    }
    // The one place that forms a part's path: the addresses given out, the check for held parts
    // and the final assembly must agree on it.
    std::string partPath(const std::string& upload, std::int64_t part) const {
        return "/uploads/" + upload + "/part-" + std::to_string(part);
    }
    // Asks the storage host for each part, as the bytes go there without passing through a route
    // here. Part numbers start at 1.
    std::vector<std::int64_t> heldParts(const FakeDriveUpload& upload) const {
        std::vector<std::int64_t> held;
        const auto count = partCount(upload);
        for (std::int64_t part = 1; part <= count; ++part) {
            if (storage->object(partPath(upload.id, part))) held.push_back(part);
        }
        return held;
    }
    std::int64_t partCount(const FakeDriveUpload& upload) const {
        // Rounds up, so a short last part counts: 10 bytes in parts of 4 give (10 + 3) / 4 = 3. An
        // empty file has 0 parts, and a part size of 0 or less also gives 0 instead of dividing by
        // zero.
        return partSize <= 0 ? 0 : (upload.size + partSize - 1) / partSize;
    }
};

namespace {

// The body is {"error": code}; "received" is added only when given, for a client that must learn
// where to resume.
Reply error(int status, std::string_view code, std::optional<std::int64_t> received = std::nullopt) {
    json body{{"error", code}};
    if (received) body["received"] = *received;
    return Reply::json(status, body.dump());
}

// A missing value counts as 0, which means the root for "parent" and the beginning for "after",
// "since" and an upload offset. Text that does not start with a number makes std::stoll throw.
std::int64_t number(const std::optional<std::string>& text) { return text ? std::stoll(*text) : 0; }

}  // namespace

FakeDriveRoutes::FakeDriveRoutes(FakeServer& server, FakeStorageHost& storage, std::string apiKey,
                                 std::string apiPrefix)
    : state_(std::make_shared<State>()) {
    state_->storage = &storage;
    state_->apiKey = std::move(apiKey);
    // Each handler holds its own share of the state, so the state lives on as long as a handler
    // does, even after this object is destroyed.
    auto state = state_;
    // Wraps a handler with the key check and the lock. The handler runs wholly under the mutex, so
    // what it checks still holds when it acts on it.
    const auto guarded = [state](auto handler) {
        return [state, handler](const ServedRequest& request) -> Reply {
            // Read before locking, which is sound because the key is set in the constructor and
            // not changed afterwards.
            if (request.header("Authorization") != "Bearer " + state->apiKey) return error(401, "unauthorized");
            std::lock_guard lock(state->mutex);
            return handler(request);
        };
    };
    // A route that may change the tree: a successful answer tells the one keeping the Drive.
    const auto changing = [state, guarded](auto handler) {
        return [state, route = guarded(handler)](const ServedRequest& request) -> Reply {
            // The wrapped route has released the mutex by the time it returns, so it can be taken
            // again below.
            auto reply = route(request);
            if (reply.status >= 200 && reply.status < 300) {
                // The callback is copied under the lock and called outside it, so it may itself
                // call kept() or other public members without deadlock.
                std::function<void()> onChange;
                {
                    std::lock_guard lock(state->mutex);
                    onChange = state->onChange;
                }
                if (onChange) onChange();
            }
            return reply;
        };
    };
    const std::string prefix = apiPrefix + "/drive";

    server.handle("GET", prefix + "/items", guarded([state](const ServedRequest& request) {
                      const auto parent = number(request.param("parent"));
                      const auto after = number(request.param("after"));
                      // The root and unknown ids have no entry, so they are not locked; an unknown
                      // parent gets an empty listing rather than an error.
                      if (const auto folder = state->items.find(parent);
                          folder != state->items.end() && folder->second.locked) {
                          return error(403, codes::locked);
                      }
                      json items = json::array();
                      bool more = false;
                      std::int64_t last = 0;
                      // From the first id past "after": a long listing costs each page its own items only.
                      for (auto entry = state->items.upper_bound(after); entry != state->items.end(); ++entry) {
                          const auto& [id, item] = *entry;
                          // The last test keeps an item recorded as its own parent from being
                          // listed inside itself.
                          if (item.parent != parent || item.deleted || id == parent) continue;
                          // Asked only once another matching item is in hand, so "has_more" is not
                          // set for a page that is exactly full. With a page size of 2 and items
                          // 100, 101, 102, the first page holds 100 and 101 with "after" 101, and
                          // the next starts at 102.
                          if (items.size() == state->pageSize) {
                              more = true;
                              break;
                          }
                          items.push_back(state->itemJSON(item));
                          last = id;
                      }
                      // The extra entries wait for the last page and ignore the page size. They
                      // have no place in the id order, so putting them earlier would upset the
                      // "after" value.
                      if (!more) {
                          const auto [first, end] = state->alsoListed.equal_range(parent);
                          for (auto extra = first; extra != end; ++extra)
                              items.push_back(state->itemJSON(state->items.at(extra->second)));
                      }
                      json body{{"items", items}, {"has_more", more}};
                      if (more) body["after"] = last;
                      return Reply::json(200, body.dump());
                  }));

    server.handle(
        "GET", prefix + "/changes", guarded([state](const ServedRequest& request) {
            // Answered once: the flag is cleared, and the cursor "0" sends the client back to the
            // start of the log.
            if (state->resetNext) {
                state->resetNext = false;
                return Reply::json(200, json{{"items", json::array()}, {"cursor", "0"}, {"reset", true}}.dump());
            }
            const auto since = static_cast<std::size_t>(number(request.param("since")));
            // With 3 changes and pages of 2, cursor 0 gives the first two and cursor "2"; that
            // gives the third, cursor "3" and no more.
            const auto end = std::min(state->changeLog.size(), since + state->pageSize);
            json items = json::array();
            // A cursor past the end of the log starts at the end, giving an empty page and a
            // cursor brought back to the log's size.
            for (auto index = std::min(since, end); index < end; ++index) {
                // Shows the item as it is now, not as it was at that change, so an item logged
                // twice appears twice with the same data. Deleted items are found too, with their
                // flag set.
                items.push_back(state->itemJSON(state->items.at(state->changeLog[index])));
            }
            return Reply::json(
                200,
                json{{"items", items}, {"cursor", std::to_string(end)}, {"has_more", end < state->changeLog.size()}}
                    .dump());
        }));

    server.handle("POST", prefix + "/folders", changing([state](const ServedRequest& request) {
                      const auto body = json::parse(request.body);
                      const auto parent = body.at("parent").get<std::int64_t>();
                      const auto name = body.at("name").get<std::string>();
                      if (!state->isFolder(parent)) return error(404, "not_found");
                      // The check and the insertion below happen under one lock, so two requests
                      // cannot both take the name.
                      if (state->nameTaken(parent, name)) return error(409, "name_exists");
                      FakeDriveItem folder{state->nextID++, true, name, parent, 0, "r1", false, false};
                      state->items[folder.id] = folder;
                      state->changed(folder.id);
                      return Reply::json(200, json{{"item", state->itemJSON(folder)}}.dump());
                  }));

    server.handle("PATCH", prefix + "/items/(-?[0-9]+)", changing([state](const ServedRequest& request) {
                      // The pattern admits a minus sign, so a negative id is answered 404 like any
                      // other unknown one.
                      const auto found = state->items.find(std::stoll(request.matches.at(0)));
                      if (found == state->items.end() || found->second.deleted) return error(404, "not_found");
                      const auto body = json::parse(request.body);
                      // Works on a copy: a refused rename or move leaves the stored item
                      // untouched. A key absent from the body keeps its present value.
                      auto updated = found->second;
                      if (body.contains("name")) updated.name = body["name"].get<std::string>();
                      if (body.contains("parent")) updated.parent = body["parent"].get<std::int64_t>();
                      if (!state->isFolder(updated.parent)) return error(404, "not_found");
                      // The item itself is left out of the search, or a request that keeps its
                      // name and folder would collide with itself.
                      if (state->nameTaken(updated.parent, updated.name, updated.id)) return error(409, "name_exists");
                      found->second = updated;
                      state->changed(updated.id);
                      return Reply::json(200, json{{"item", state->itemJSON(updated)}}.dump());
                  }));

    server.handle("DELETE", prefix + "/items/(-?[0-9]+)", changing([state](const ServedRequest& request) {
                      const auto found = state->items.find(std::stoll(request.matches.at(0)));
                      if (found == state->items.end() || found->second.deleted) return error(404, "not_found");
                      // The root has no entry, so it has already been answered 404 and cannot be
                      // deleted.
                      state->remove(found->first);
                      return Reply::empty(204);
                  }));

    server.handle("GET", prefix + "/items/(-?[0-9]+)/download", guarded([state](const ServedRequest& request) {
                      const auto found = state->items.find(std::stoll(request.matches.at(0)));
                      if (found == state->items.end() || found->second.deleted) return error(404, "not_found");
                      return Reply::json(200,
                                         json{{"url", state->storage->url("/objects/" + std::to_string(found->first))},
                                              {"size", found->second.size}}
                                             .dump());
                  }));

    // Opens an upload or finds the one already begun, so a client can resume after a break. It is
    // not a changing route: the tree stays the same until completion.
    server.handle("POST", prefix + "/uploads", guarded([state](const ServedRequest& request) {
                      const auto body = json::parse(request.body);
                      const auto fingerprint = body.at("fp").get<std::string>();
                      const auto parent = body.at("parent").get<std::int64_t>();
                      const auto name = body.at("name").get<std::string>();
                      // What it holds of that file: the same bytes bound for the same place.
                      auto existing = std::find_if(state->uploads.begin(), state->uploads.end(), [&](const auto& entry) {
                          return entry.second.fingerprint == fingerprint && entry.second.parent == parent &&
                                 entry.second.name == name;
                      });
                      if (!state->isFolder(body.at("parent").get<std::int64_t>())) return error(404, "not_found");
                      // Another fingerprint for the same name and folder begins an upload of its
                      // own, so the bytes of two versions are not mixed.
                      if (existing == state->uploads.end()) {
                          FakeDriveUpload upload;
                          upload.id = "up" + std::to_string(state->nextUpload++);
                          upload.parent = body.at("parent").get<std::int64_t>();
                          upload.name = body.at("name").get<std::string>();
                          upload.size = body.at("size").get<std::int64_t>();
                          upload.fingerprint = fingerprint;
                          existing = state->uploads.emplace(upload.id, upload).first;
                      }
                      const auto& upload = existing->second;
                      return Reply::json(200, json{{"id", upload.id},
                                                   {"mode", state->uploadMode},
                                                   {"part_size", state->partSize},
                                                   {"parts", state->partCount(upload)},
                                                   {"have", state->heldParts(upload)},
                                                   {"received", upload.received.size()}}
                                                  .dump());
                  }));

    server.handle("POST", prefix + "/uploads/([^/]+)/urls", guarded([state](const ServedRequest& request) {
                      const auto found = state->uploads.find(request.matches.at(0));
                      if (found == state->uploads.end()) return error(404, "not_found");
                      const auto parts = json::parse(request.body).at("parts");
                      json urls = state->partShape == PartShape::keyedObject ? json::object() : json::array();
                      for (const auto& part : parts) {
                          const auto address =
                              state->storage->url(state->partPath(found->first, part.get<std::int64_t>()));
                          // For parts 1 and 2 the answer is an object with the keys "1" and "2", a
                          // list of entries with "part" and "url", or bare addresses in the order
                          // asked.
                          switch (state->partShape) {
                          case PartShape::keyedObject: urls[std::to_string(part.get<std::int64_t>())] = address; break;
                          case PartShape::entries: urls.push_back({{"part", part}, {"url", address}}); break;
                          case PartShape::ordered: urls.push_back(address); break;
                          }
                      }
                      return Reply::json(200, json{{"urls", urls}}.dump());
                  }));

    server.handle("POST", prefix + "/uploads/([^/]+)/chunk", guarded([state](const ServedRequest& request) {
                      const auto found = state->uploads.find(request.matches.at(0));
                      if (found == state->uploads.end()) return error(404, "not_found");
                      auto& upload = found->second;
                      const auto offset = number(request.header("X-Upload-Offset"));
                      const auto held = static_cast<std::int64_t>(upload.received.size());
                      // Chunks must join without gap or overlap. With 5 bytes held, an offset of 3
                      // or 8 is refused and the answer says 5, where the client should go on.
                      if (offset != held) return error(409, "offset_mismatch", held);
                      upload.received += request.body;
                      return Reply::json(200, json{{"received", upload.received.size()}}.dump());
                  }));

    server.handle("POST", prefix + "/uploads/([^/]+)/complete", changing([state](const ServedRequest& request) {
                      const auto found = state->uploads.find(request.matches.at(0));
                      if (found == state->uploads.end()) return error(404, "not_found");
                      auto& upload = found->second;
                      // Counts attempts, refused ones included.
                      ++upload.completions;
                      std::string content;
                      if (state->uploadMode == "direct") {
                          // Joined in order of number, whatever order the parts arrived in; the
                          // first one missing ends the attempt.
                          for (std::int64_t part = 1; part <= state->partCount(upload); ++part) {
                              const auto bytes = state->storage->object(state->partPath(upload.id, part));
                              if (!bytes) return error(409, codes::incomplete);
                              content += *bytes;
                          }
                      } else {
                          content = upload.received;
                      }
                      // Comes before the size check and before anything is stored, so a refused
                      // completion leaves the upload whole for another try.
                      if (state->refusedCompletions > 0) {
                          --state->refusedCompletions;
                          return error(409, codes::incomplete);
                      }
                      if (static_cast<std::int64_t>(content.size()) != upload.size)
                          return error(409, codes::incomplete);
                      auto reply = state->storeUpload(upload, content);
                      // Erased only on success, so after a refusal the client can complete again
                      // without sending the bytes anew. It must follow storeUpload, which still
                      // reads the upload through a reference into this map.
                      if (reply.status == 200) state->uploads.erase(found);
                      return reply;
                  }));
}

FakeDriveRoutes::~FakeDriveRoutes() = default;

// Neither the parent nor the name is checked, unlike in the folder route, and the change callback
// is not called.
std::int64_t FakeDriveRoutes::addFolder(std::int64_t parent, const std::string& name, bool locked) {
    std::lock_guard lock(state_->mutex);
    FakeDriveItem folder{state_->nextID++, true, name, parent, 0, "r1", locked, false};
    state_->items[folder.id] = folder;
    state_->changed(folder.id);
    return folder.id;
}

std::int64_t FakeDriveRoutes::addFile(std::int64_t parent, const std::string& name, const std::string& content,
                                      std::string rev) {
    std::lock_guard lock(state_->mutex);
    FakeDriveItem file{state_->nextID++, false, name, parent, static_cast<std::int64_t>(content.size()),
                       std::move(rev),   false, false};
    state_->items[file.id] = file;
    state_->changed(file.id);
    state_->storage->putObject("/objects/" + std::to_string(file.id), content);
    return file.id;
}

void FakeDriveRoutes::replaceContent(std::int64_t id, const std::string& content, std::string rev) {
    std::lock_guard lock(state_->mutex);
    // Throws std::out_of_range for an id that does not exist, before anything is changed.
    auto& file = state_->items.at(id);
    file.size = static_cast<std::int64_t>(content.size());
    file.modified = std::chrono::system_clock::now();
    state_->changed(id);
    state_->storage->putObject("/objects/" + std::to_string(id), content, "\"" + rev + "\"");
    // Must come after the entity tag is built, since it moves the revision away.
    if (state_->revisionForm == RevisionForm::perChange) file.rev = std::move(rev);
}

// Deleted items are returned too, with their flag set; only an id not in the tree gives nothing.
std::optional<FakeDriveItem> FakeDriveRoutes::item(std::int64_t id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->items.find(id);
    if (found == state_->items.end()) return std::nullopt;
    return found->second;
}

// The item must exist by the time the folder is listed, as the listing looks it up with at().
void FakeDriveRoutes::alsoList(std::int64_t folder, std::int64_t id) {
    std::lock_guard lock(state_->mutex);
    state_->alsoListed.emplace(folder, id);
}

// Looks at the tree itself: a locked folder is no obstacle, and items added by alsoList are not
// included.
std::vector<FakeDriveItem> FakeDriveRoutes::children(std::int64_t parent) const {
    std::lock_guard lock(state_->mutex);
    std::vector<FakeDriveItem> result;
    for (const auto& [id, item] : state_->items) {
        if (item.parent == parent && !item.deleted) result.push_back(item);
    }
    return result;
}

void FakeDriveRoutes::setPageSize(std::size_t items) {
    std::lock_guard lock(state_->mutex);
    state_->pageSize = items;
}

void FakeDriveRoutes::requestReset() {
    std::lock_guard lock(state_->mutex);
    state_->resetNext = true;
}

// With "direct" a completion joins the parts on the storage host; with any other mode it takes the
// bytes received in chunks. Uploads in progress are affected too, since the mode is read at
// completion.
void FakeDriveRoutes::setUploadMode(std::string mode, std::int64_t partSize) {
    std::lock_guard lock(state_->mutex);
    state_->uploadMode = std::move(mode);
    state_->partSize = partSize;
}

void FakeDriveRoutes::setPartShape(PartShape shape) {
    std::lock_guard lock(state_->mutex);
    state_->partShape = shape;
}

void FakeDriveRoutes::setDateForm(DateForm form) {
    std::lock_guard lock(state_->mutex);
    state_->dateForm = form;
}

void FakeDriveRoutes::setRevisionForm(RevisionForm form) {
    std::lock_guard lock(state_->mutex);
    state_->revisionForm = form;
}

void FakeDriveRoutes::setUploadIdentity(UploadIdentity identity) {
    std::lock_guard lock(state_->mutex);
    state_->uploadIdentity = identity;
}

void FakeDriveRoutes::refuseCompletion(int times) {
    std::lock_guard lock(state_->mutex);
    state_->refusedCompletions = times;
}

// Uploads not yet completed, ordered by id as text, so "up10" comes before "up2".
std::vector<FakeDriveUpload> FakeDriveRoutes::uploads() const {
    std::lock_guard lock(state_->mutex);
    std::vector<FakeDriveUpload> result;
    for (const auto& [id, upload] : state_->uploads) result.push_back(upload);
    return result;
}

// Deleting or replacing a file does not remove its entry, so the bytes of an upload can still be
// read by its old id; restore clears them.
std::optional<std::string> FakeDriveRoutes::uploadedContent(std::int64_t fileID) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->contents.find(fileID);
    if (found == state_->contents.end()) return std::nullopt;
    return found->second;
}

std::int64_t FakeDriveRoutes::usedBytes() const {
    std::lock_guard lock(state_->mutex);
    std::int64_t used = 0;
    for (const auto& [id, item] : state_->items)
        if (!item.deleted && !item.isFolder) used += item.size;
    return used;
}

FakeDriveRoutes::Kept FakeDriveRoutes::kept() const {
    // One lock for the whole copy, so items, feed and next id belong to the same moment.
    std::lock_guard lock(state_->mutex);
    Kept kept;
    for (const auto& [id, item] : state_->items) kept.items.push_back(item);
    kept.changes = state_->changeLog;
    kept.nextID = state_->nextID;
    return kept;
}

// Needs no lock on the state: the pointer to the storage host is set in the constructor and stays
// the same.
std::optional<std::string> FakeDriveRoutes::content(std::int64_t id) const {
    return state_->storage->object("/objects/" + std::to_string(id));
}

void FakeDriveRoutes::restore(const Kept& kept, const std::map<std::int64_t, std::string>& contents) {
    // Built and checked apart, before the lock is taken, so a failed check throws while the
    // present Drive is untouched.
    std::map<std::int64_t, FakeDriveItem> items;
    for (const auto& item : kept.items) {
        // An id equal to nextID is refused as well: with nextID 100, the next new item would take
        // the id 100 again. Zero is the root and cannot be an item.
        if (item.id <= 0 || item.id >= kept.nextID) throw std::invalid_argument("item id out of range");
        if (!items.emplace(item.id, item).second) throw std::invalid_argument("item id twice");
    }
    for (const auto& [id, item] : items) {
        const auto parent = items.find(item.parent);
        // A deleted folder will do as a parent, since deleted items are kept along with the
        // folders they were in.
        if (item.parent != 0 && (parent == items.end() || !parent->second.isFolder))
            throw std::invalid_argument("parent is no folder");
        // Folders have no contents, and a deleted file needs none because its download is answered
        // 404.
        if (item.isFolder || item.deleted) continue;
        const auto content = contents.find(id);
        if (content == contents.end()) throw std::invalid_argument("file without contents");
        if (static_cast<std::int64_t>(content->second.size()) != item.size)
            throw std::invalid_argument("contents of another size");
    }
    // The change route looks up each logged id with at(), so an unknown one would make it throw
    // later.
    for (const auto id : kept.changes)
        if (!items.contains(id)) throw std::invalid_argument("change of no item");

    std::lock_guard lock(state_->mutex);
    state_->items = std::move(items);
    // These entries name items of the former tree, which the new one may not hold.
    state_->alsoListed.clear();
    state_->contents.clear();
    state_->changeLog = kept.changes;
    state_->nextID = kept.nextID;
    // The counter for upload ids is not reset, so a new upload does not take up parts stored under
    // a forgotten upload's id.
    state_->uploads.clear();
    for (const auto& [id, item] : state_->items) {
        if (!item.isFolder && !item.deleted)
            state_->storage->putObject("/objects/" + std::to_string(id), contents.at(id));
    }
}

// There is one callback: a new one replaces the last, and an empty function turns the calls off. A
// request that has already copied the former one may still call it after this returns.
void FakeDriveRoutes::onChange(std::function<void()> changed) {
    std::lock_guard lock(state_->mutex);
    state_->onChange = std::move(changed);
}

}  // namespace testsupport
