/*
 * Sorts a send's error into one worth another try or a final refusal with its reason in French.
 * of() runs down a list of tests and the first match decides, so their order is part of the
 * meaning: passing troubles come first, then named refusals, then the bare status. retry() carries
 * over the wait the answer gave, while refused() has none.
 */
#include "Platform/FileProvider/Host/HostSendFailure.h"

namespace platform::fileprovider {

namespace {

HostSendFailure retry(const ProviderError& failure) { return {false, {}, failure.answer().retryAfter}; }
HostSendFailure refused(std::string reason) { return {true, std::move(reason), std::nullopt}; }

// 507 is left out so that it reaches the quota test in of(): 503 is tried again, 507 goes on to
// the later tests.
bool passes(int status) { return status == 408 || status == 429 || (status >= 500 && status != 507); }

}  // namespace

HostSendFailure HostSendFailure::of(const std::optional<ProviderError>& failure) {
    if (!failure) return {};
    const int status = failure->answer().httpStatus;
    if (failure->is(FileProviderErrorCode::serverUnreachable) || failure->is(CocoaErrorCode::userCancelled) ||
        passes(status))
        return retry(*failure);
    if (failure->is(FileProviderErrorCode::notAuthenticated))
        return status == 403 ? refused("Accès refusé par le Drive") : retry(*failure);
    if (failure->is(FileProviderErrorCode::insufficientQuota))
        return refused(status == 413 ? "Fichier trop volumineux pour le Drive" : "Espace du Drive plein");
    if (failure->is(CocoaErrorCode::fileReadNoPermission) || status == 403) return refused("Dossier en lecture seule");
    if (failure->is(FileProviderErrorCode::noSuchItem)) return refused("Dossier supprimé du Drive");
    if (failure->is(FileProviderErrorCode::filenameCollision)) return refused("Ce nom est déjà pris sur le Drive");
    if (failure->is(FileProviderErrorCode::cannotSynchronize)) return refused("Type de fichier refusé par le Drive");
    // Statuses from 500 up, but for 507, were tried again above, so a 4xx or 507 not matched so
    // far lands here.
    if (status >= 400) {
        const auto message = failure->localizedDescription();
        return refused(message && !message->empty() ? "Refusé par le Drive (" + *message + ")" : "Refusé par le Drive");
    }
    // The upload asked to start over too often, or a local file error: the next try may go through.
    return retry(*failure);
}

}  // namespace platform::fileprovider
