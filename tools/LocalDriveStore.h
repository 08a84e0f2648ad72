#pragma once

// Keeps the local service's Drive in a folder of its state, so that it lasts across runs:
// "tree.json" holds the folders and files (ids, names, parents, sizes, dates, revisions) and the
// change feed, "contents/ID" the bytes of each file. A file's contents never change under its id
// here (an upload makes a new file), so each is written once.
//
// Threads: any; calls are serialised by its own lock.

#include "tests/support/FakeDriveRoutes.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>

class LocalDriveStore {
public:
    explicit LocalDriveStore(std::filesystem::path folder);

    // Puts the kept Drive into `drive`. False, with a line on standard error, when none is kept or
    // what is kept does not hold together; a damaged folder is set aside as "<folder>.damaged"
    // rather than written over.
    bool load(testsupport::FakeDriveRoutes& drive);
    // Writes the Drive as it stands: the contents not written yet, then the tree, then drops the
    // contents of files gone. A failure is told on standard error; the next save tries again.
    void save(const testsupport::FakeDriveRoutes& drive);

private:
    std::filesystem::path treeFile() const { return folder_ / "tree.json"; }
    std::filesystem::path contentsFolder() const { return folder_ / "contents"; }
    void setAside(const std::string& reason);

    std::mutex mutex_;
    std::filesystem::path folder_;
    // File ids whose contents this folder holds. An id keeps its contents for life here: a new upload to a
    // name makes a new id, so contents written once are never written again.
    std::set<std::int64_t> written_;
};
