#pragma once
// The Drive host's FUSE low-level operation table: each operation a few lines
// that read the kernel's request, call one step of the HostModel given as the
// session's user data, and reply.
//
// Threads: the operations run on the FUSE session's threads.

struct fuse_lowlevel_ops;

namespace platform::fileprovider {

// The table, made once; the session's user data must be a HostModel.
const fuse_lowlevel_ops& fuseOperations();

}  // namespace platform::fileprovider
