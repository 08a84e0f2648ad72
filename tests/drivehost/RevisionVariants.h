#pragma once
// What the service's "rev" may tell of a file's contents: a new revision at
// each change, none at all, or one that stays whatever the contents become.
// The mount tests whose outcome hangs on it run against each one.

#include "tests/support/FakeDriveRoutes.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace drivehost {

struct RevisionVariant {
    const char* name;
    testsupport::FakeDriveRoutes::RevisionForm form;
};

inline std::vector<RevisionVariant> revisionVariants() {
    using Form = testsupport::FakeDriveRoutes::RevisionForm;
    return {{"newRevisionPerChange", Form::perChange},
            {"noRevision", Form::absent},
            {"sameRevisionWhateverTheContents", Form::constant}};
}

inline void PrintTo(const RevisionVariant& variant, std::ostream* out) { *out << variant.name; }

inline std::string revisionName(const testing::TestParamInfo<RevisionVariant>& info) { return info.param.name; }

}  // namespace drivehost
