#pragma once
// Posts the signal "fr.varnell.Tarvolin.driveUnauthorized" that tells the
// application the service refused the key. Called by DriveAPI on every 401, from
// any thread; must not block on the caller.

namespace vennacor {

class UnauthorizedNotifier {
public:
    virtual ~UnauthorizedNotifier() = default;
    virtual void postDriveUnauthorized() = 0;
};

} // namespace vennacor
