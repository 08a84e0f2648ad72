#pragma once
// What the API client logs of the answers it reads, so a service answering
// in another shape can be diagnosed from the log: the keys of an answer and
// the shapes of some values, never the tail of a text, which may carry a
// token. Static functions; any thread.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace tarvolin {

class APIDiagnostics {
public:
    // The shape of a JSON value: `value` null means the key is missing.
    static std::string jsonShape(const nlohmann::json* value);
    // "share=… url=… e2e=… status=…" of one transfer of the list.
    static std::string transferItemShapes(const nlohmann::json& item);

    // "me root=<sorted keys>", when the body is a JSON object.
    static void logMeRoot(std::string_view body);
    // At the debug level, when the body is a JSON object: "transfers root=<keys>
    // count=<items listed> item=<keys of the first item> shapes=<the first item's>".
    static void logTransfersPayload(std::string_view body);
};

}  // namespace tarvolin
