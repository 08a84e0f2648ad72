#pragma once
// The error the File Provider layer hands to the system: a domain, a code and
// a user-info dictionary, with the platform's domain names and numbers. It is
// both a value (compare it) and an exception (throw it). Plain value.
//
// It may also carry what the service's answer said beyond that error (its
// HTTP status, how long it asked to wait): the host needs it to tell a failure
// worth trying again from a refusal, where the error the system is given is
// the same for both. That detail is not part of the error's identity.

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::fileprovider {

inline constexpr std::string_view fileProviderErrorDomain = "NSFileProviderErrorDomain";
inline constexpr std::string_view cocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view posixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view localizedDescriptionKey = "NSLocalizedDescription";

// Codes of fileProviderErrorDomain.
enum class FileProviderErrorCode : long {
    notAuthenticated = -1000,
    filenameCollision = -1001,
    insufficientQuota = -1003,
    serverUnreachable = -1004,
    noSuchItem = -1005,
    cannotSynchronize = -2005,
};

// Codes of cocoaErrorDomain.
enum class CocoaErrorCode : long {
    fileReadNoPermission = 257,
    fileWriteUnknown = 512,
    userCancelled = 3072,
};

class ProviderError : public std::exception {
public:
    using UserInfo = std::map<std::string, std::string>;
    struct Answer {
        int httpStatus = 0;  // 0: the failure came from no answer
        std::optional<std::chrono::seconds> retryAfter;
        bool operator==(const Answer&) const = default;
    };

    ProviderError(std::string domain, long code, UserInfo userInfo = {});

    // An error of fileProviderErrorDomain with an empty user info.
    static ProviderError fileProvider(FileProviderErrorCode code);
    // An error of cocoaErrorDomain; with a description, the user info holds it alone.
    static ProviderError cocoa(CocoaErrorCode code, std::optional<std::string> description = std::nullopt);

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }
    std::optional<std::string> localizedDescription() const;
    const Answer& answer() const { return answer_; }
    ProviderError& withAnswer(Answer answer) {
        answer_ = answer;
        return *this;
    }

    bool is(FileProviderErrorCode code) const;
    bool is(CocoaErrorCode code) const;

    // "DOMAIN CODE" followed by the description when there is one.
    const char* what() const noexcept override { return summary_.c_str(); }

    bool operator==(const ProviderError& other) const;

private:
    std::string domain_;
    long code_;
    UserInfo userInfo_;
    Answer answer_;
    std::string summary_;
};

}  // namespace platform::fileprovider
