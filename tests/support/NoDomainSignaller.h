#pragma once
// A signaller that tells no one, for tests whose domains no host serves. Any thread.

#include "Platform/FileProvider/Domains/DomainSignaller.h"

#include <string>

namespace testsupport {

class NoDomainSignaller final : public platform::fileprovider::DomainSignaller {
public:
    void signalEnumerator(const std::string&, const platform::fileprovider::ItemIdentifier&) override {}
};

}  // namespace testsupport
