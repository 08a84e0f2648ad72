#pragma once
// The test bus's Secret Service (gnome-keyring, started by
// tests/account/with-secret-service.sh), driven as its user would drive it:
// its default collection locked, then unlocked with the run's password, as a
// login or the desktop's own prompt would. Raw D-Bus calls, so libsecret's
// state in the test process is left alone. Blocking calls; any thread.

#include <string>

namespace testsupport {

class SecretServiceControl {
public:
    // The run's password is known (TARVOLIN_TEST_KEYRING_PASSWORD) and the service answers.
    static bool available();
    static bool lockDefaultCollection();
    static bool unlockDefaultCollection();
    static bool defaultCollectionLocked();

private:
    static std::string defaultCollection();
};

}  // namespace testsupport
