/*
 * Turns each change into HTTP requests with JSON bodies, which go through one private method that
 * adds the key and checks the status. Items are addressed by id for renames, moves and deletions.
 * An upload takes three steps in order: open it, send the contents, complete it, with the id from
 * the first answer forming the path of the other two.
 */
#pragma once

// Another device, changing the Drive through the service's own API: renames,
// moves, deletions, and uploads (chunked), which address a file by parent and name.

#include "Platform/Http/HttpClient.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace drivehost {

class OtherDevice {
public:
    explicit OtherDevice(std::string root, std::string key = "drive-key")
        : root_(std::move(root)), key_(std::move(key)) {}

    void rename(std::int64_t id, const std::string& name) {
        send("PATCH", "/drive/items/" + std::to_string(id), nlohmann::json{{"name", name}}.dump());
    }
    void move(std::int64_t id, std::int64_t parent) {
        send("PATCH", "/drive/items/" + std::to_string(id), nlohmann::json{{"parent", parent}}.dump());
    }
    void remove(std::int64_t id) { send("DELETE", "/drive/items/" + std::to_string(id), {}); }

    // The file's id as the service now has it (0 when the upload failed).
    std::int64_t upload(std::int64_t parent, const std::string& name, const std::string& content) {
        // The running count keeps two uploads of the same length apart: five bytes sent first give
        // "5-1-device", five more "5-2-device".
        const auto fingerprint = std::to_string(content.size()) + "-" + std::to_string(++uploads_) + "-device";
        const auto opened = nlohmann::json::parse(send(
            "POST", "/drive/uploads",
            nlohmann::json{{"parent", parent}, {"name", name}, {"size", content.size()}, {"fp", fingerprint}}.dump()));
        const auto upload = "/drive/uploads/" + opened.at("id").get<std::string>();
        // The contents go as a single chunk at offset 0. An empty file sends no chunk and is
        // completed straight away.
        if (!content.empty()) send("POST", upload + "/chunk", content, {{"X-Upload-Offset", "0"}});
        const auto completed = send("POST", upload + "/complete", {});
        return completed.empty() ? 0 : nlohmann::json::parse(completed).at("item").at("id").get<std::int64_t>();
    }

private:
    // Returns the answer's body, or an empty string for a status of 300 or more. The failed
    // expectation is recorded but does not stop the test, so callers go on with that empty string.
    std::string send(const std::string& method, const std::string& path, std::string body,
                     std::vector<platform::http::Header> extra = {}) {
        platform::http::Request request;
        request.method = method;
        request.url = root_ + path;
        request.headers = {{"Authorization", "Bearer " + key_}, {"Content-Type", "application/json"}};
        for (auto& header : extra) request.headers.push_back(std::move(header));
        if (!body.empty()) request.body = std::move(body);
        const auto answer = client_.send(request);
        EXPECT_LT(answer.status, 300) << method << " " << request.url << ": " << answer.body;
        return answer.status < 300 ? answer.body : std::string();
    }

    std::string root_;
    std::string key_;
    int uploads_ = 0;
    platform::http::CurlHttpClient client_;
};

}  // namespace drivehost
