#pragma once
// One GET of a pre-signed storage address into an open file, which also reports
// the answer's status and headers when the body breaks off mid-way: a resumed
// download needs the validator of the answer it resumes. Redirects are followed
// only to https (http only to loopback), at most 16 hops; TLS is always
// verified. Blocks its caller; any thread.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Http/HttpClient.h"

namespace vennacor {

struct StorageFetch {
    struct Head {
        long status = 0;
        std::vector<platform::http::Header> headers;
        std::optional<std::string> header(std::string_view name) const;
    };

    struct Outcome {
        std::optional<Head> head;       // of the last answer whose headers arrived
        std::uint64_t bodyBytes = 0;    // written to the file from `offset`
        std::optional<std::string> failure;  // the load broke off: its description
        bool refused = false;  // an address (or redirect) of a refused scheme or host; never worth a retry
    };

    // Writes the final answer's body into `descriptor` from `offset`; a
    // redirect answer's body is dropped.
    static Outcome get(const std::string& url, const std::vector<platform::http::Header>& headers, int descriptor,
                       std::uint64_t offset, std::stop_token stop);
};

} // namespace vennacor
