#pragma once
// The process's one libcurl share: the TLS session cache and the DNS answers
// that every easy handle joins, so a new connection on any thread resumes the
// TLS session that another connection to the same server got, instead of a
// full handshake. Connections themselves are not shared (libcurl does not
// support a connection pool used by several threads at once): each pooled
// handle keeps its own (CurlHandlePool.h).
//
// Threads: any thread; libcurl takes the share's locks around each use.

#include <curl/curl.h>

namespace platform::http {

// Made on first use and kept for the life of the process.
CURLSH* processCurlShare();

}  // namespace platform::http
