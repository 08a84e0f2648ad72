#include "Tarvolin/Service/CreateTransferRequest.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tarvolin {

nlohmann::ordered_json CreateTransferRequest::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    nlohmann::ordered_json fileArray = nlohmann::ordered_json::array();
    for (const auto& file : files) fileArray.push_back(file.toJson());
    json["files"] = std::move(fileArray);
    if (recipients) json["recipients"] = *recipients;
    if (message) json["message"] = *message;
    if (password) json["password"] = *password;
    if (expireDays) json["expire_days"] = *expireDays;
    if (deleteAfterDownload) json["delete_after_download"] = *deleteAfterDownload;
    return json;
}

std::string CreateTransferRequest::encode() const {
    try {
        return toJson().dump();
    } catch (const nlohmann::ordered_json::type_error& error) {
        throw std::invalid_argument(std::string("CreateTransferRequest cannot be encoded: ") + error.what());
    }
}

} // namespace tarvolin
