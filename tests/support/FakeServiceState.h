#pragma once

// The fake service's state and the helpers its route files share. Included only by the
// fake service's own .cpp files.

#include "tests/support/FakeService.h"

#include <map>
#include <mutex>

namespace testsupport {

struct FakeService::State {
    struct Transfer {
        FakeTransfer record;
        std::map<std::int64_t, std::string> bytes;  // by file id, when kept
        int finalizingReadsLeft = 0;
    };

    mutable std::mutex mutex;  // guards everything below
    std::string baseURL;

    std::map<std::string, FakeAccount> accounts;                      // by API key
    std::map<std::string, std::vector<std::string>> listedTransfers;  // raw objects by API key
    std::vector<std::string> revokedKeys;

    std::vector<FakeDevice> devices;
    std::map<std::string, int> slowDowns;  // by device code
    std::int64_t deviceInterval = 5;
    std::int64_t deviceExpiresIn = 900;

    std::vector<Transfer> transfers;
    std::int64_t chunkSize = 8 * 1024 * 1024;
    int finalizingReads = 1;
    std::optional<std::string> createTransferBody;
    bool keepUploadedBytes = true;
    int nextTransferNumber = 1;
    std::int64_t nextFileId = 1001;

    // Callers hold `mutex`.
    FakeAccount* accountFor(const ServedRequest& request, std::string* apiKey = nullptr);
    FakeDevice& deviceWithCode(const std::string& code);
    Transfer* transferWithId(const std::string& id);
    std::string summaryJSON(Transfer& transfer, bool consumeFinalizingRead);
};

// {"ok":false,"error":...,"message":...}
Reply errorReply(int status, std::string_view error, std::string_view message);
Reply unauthorizedReply();
// The upload endpoints take no key: a request that carries one (in either header) is refused with 400.
bool carriesAKey(const ServedRequest& request);
Reply keyWhereNoneGoesReply();
// The current time plus `days`, as an RFC 3339 UTC date-time.
std::string timestampInDays(int days);

}  // namespace testsupport
