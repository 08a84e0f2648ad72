#pragma once
// The one error of the Drive extension's own code: thrown by DriveAPI for every
// failure it recognises, and by the extension for its own refusals. It carries
// no user text of its own; nsError() turns it into the error the system is
// given. A plain value: any thread.

#include "Platform/FileProvider/Model/ProviderError.h"

#include <exception>
#include <string>
#include <string_view>
#include <variant>

namespace vennacor {

// Shown for a protected folder. The extension ships no translations of it.
inline constexpr std::string_view lockedFolderText = "Dossier protégé — ouvrez-le sur orvessa";

class DriveError : public std::exception {
public:
    // An error status no other case covers, or the restart signal "incomplete".
    struct Server {
        std::string message;
        bool operator==(const Server&) const = default;
    };
    // The network call failed (also a part upload that failed after its retries).
    struct Transport {
        std::string description;
        bool operator==(const Transport&) const = default;
    };
    struct Unauthorized {
        bool operator==(const Unauthorized&) const = default;
    };
    struct Locked {
        bool operator==(const Locked&) const = default;
    };
    struct Denied {
        bool operator==(const Denied&) const = default;
    };
    struct Quota {
        bool operator==(const Quota&) const = default;
    };
    struct NotFound {
        bool operator==(const NotFound&) const = default;
    };
    struct Exists {
        bool operator==(const Exists&) const = default;
    };
    struct RateLimited {
        bool operator==(const RateLimited&) const = default;
    };
    struct BadResponse {
        bool operator==(const BadResponse&) const = default;
    };

    using Case = std::variant<Server, Transport, Unauthorized, Locked, Denied, Quota, NotFound, Exists, RateLimited,
                              BadResponse>;

    explicit DriveError(Case errorCase);

    static DriveError server(std::string message) { return DriveError(Server{std::move(message)}); }
    static DriveError transport(std::string description) { return DriveError(Transport{std::move(description)}); }
    static DriveError unauthorized() { return DriveError(Unauthorized{}); }
    static DriveError locked() { return DriveError(Locked{}); }
    static DriveError denied() { return DriveError(Denied{}); }
    static DriveError quota() { return DriveError(Quota{}); }
    static DriveError notFound() { return DriveError(NotFound{}); }
    static DriveError exists() { return DriveError(Exists{}); }
    static DriveError rateLimited() { return DriveError(RateLimited{}); }
    static DriveError badResponse() { return DriveError(BadResponse{}); }

    const Case& errorCase() const { return case_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(case_);
    }

    // The upload's restart signal: `server` with exactly "incomplete".
    bool isIncomplete() const;

    // The File Provider error the system is given for this failure, carrying
    // the answer's status and wait (see answer()).
    platform::fileprovider::ProviderError nsError() const;

    // What the service's answer said beyond the case: its status, and how long
    // it asked to wait. Absent for failures that are not an answer.
    using Answer = platform::fileprovider::ProviderError::Answer;
    const Answer& answer() const { return answer_; }
    DriveError& withAnswer(Answer answer) {
        answer_ = answer;
        return *this;
    }

    // For logs and tests: the case's name and payload.
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const DriveError& other) const { return case_ == other.case_; }

private:
    Case case_;
    Answer answer_;
    std::string description_;
};

}  // namespace vennacor
