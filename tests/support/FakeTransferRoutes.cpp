// Transfer list, one transfer, creation and contacts under "/api/v1"; the chunk upload and
// the upload completion beside it, under "/api/".

#include "tests/support/FakeService.h"
#include "tests/support/FakeServiceState.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace testsupport {

using Json = nlohmann::ordered_json;

namespace {

// A listing with exactly 20 entries fits on page 1 and reports has_more as false; the 21st entry
// opens page 2.
constexpr std::size_t kPageSize = 20;

std::string route(std::string_view tail) { return std::string(FakeService::apiPath) + std::string(tail); }

// The whole text has to be one integer that fits 64 bits: absent, empty, "12a", "+5" and
// out-of-range values all give nullopt, while "-3" parses, so callers check the sign themselves
// where it matters.
std::optional<std::int64_t> integerParam(const ServedRequest& request, const std::string& name) {
    auto text = request.param(name);
    std::int64_t value = 0;
    if (!text || text->empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// Same strict parsing as integerParam, applied to a header, so that the two results can be
// compared directly as optionals.
std::optional<std::int64_t> integerHeader(const ServedRequest& request, std::string_view name) {
    auto text = request.header(name);
    std::int64_t value = 0;
    if (!text || text->empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// The listed id of a raw transfer object, as text.
std::string listedId(const std::string& transferJSON) {
    // With exceptions turned off, malformed text gives a discarded value that is not an object,
    // and the result is an empty id instead of a throw.
    Json transfer = Json::parse(transferJSON, nullptr, false);
    if (!transfer.is_object() || !transfer.contains("id")) return {};
    const Json& id = transfer["id"];
    // A numeric id is dumped to its digits, so 42 and "42" both match a request for /transfers/42.
    return id.is_string() ? id.get<std::string>() : id.dump();
}

// Checks everything the creation route later reads with get<>(), which would throw on a wrong
// type. An empty "files" array passes, and so does a size of 0; a fractional or negative size does
// not.
bool validFiles(const Json& request) {
    if (!request.is_object() || !request.contains("files") || !request["files"].is_array()) return false;
    for (const auto& file : request["files"]) {
        if (!file.is_object() || !file.contains("name") || !file["name"].is_string() || !file.contains("size") ||
            !file["size"].is_number_integer() || file["size"].get<std::int64_t>() < 0) {
            return false;
        }
        if (file.contains("path") && !file["path"].is_string()) return false;
    }
    return true;
}

// "received" doubles as the offset the next chunk must carry. With 60 of 100 bytes held, done is
// false; an empty file is done at 0.
std::string chunkAnswer(std::int64_t received, std::int64_t size) {
    return Json{{"received", received}, {"done", received == size}}.dump();
}

}  // namespace

// The handlers capture the State by reference, not by shared ownership, so it must outlive every
// request the server still serves. Each handler takes the state's mutex before touching it and
// holds it until its reply is built, which also keeps pointers to transfers and accounts usable
// throughout.
void FakeService::installTransferRoutes() {
    State& state = *state_;

    server_.handle("GET", route("/transfers"), [&state](const ServedRequest& request) {
        std::lock_guard lock(state.mutex);
        std::string key;
        FakeAccount* account = state.accountFor(request, &key);
        if (!account) return unauthorizedReply();
        // Only an absent page defaults to 1; one that is present but unreadable stays empty and is
        // refused below.
        auto page = request.param("page") ? integerParam(request, "page") : std::optional<std::int64_t>(1);
        if (!page || *page < 1) return errorReply(400, "invalid_page", "Page invalide.");
        // The scripted body comes after the key and page checks, so a bad key or page still gets
        // its error.
        if (account->transfersBody) return Reply::json(200, *account->transfersBody);

        std::vector<std::string> items;
        // Creation appends to the list, so walking it backwards puts the newest transfer first.
        // The raw listed entries follow in their own order.
        for (auto transfer = state.transfers.rbegin(); transfer != state.transfers.rend(); ++transfer) {
            if (transfer->record.apiKey == key) items.push_back(state.summaryJSON(*transfer, false));
        }
        for (const auto& listed : state.listedTransfers[key]) items.push_back(listed);
        // Pages count from 1. With 45 items, page 3 starts at index 40, lists the last five and
        // has no more, since 45 is not above 60; a page past the end gives an empty list.
        std::size_t first = static_cast<std::size_t>(*page - 1) * kPageSize;
        std::string list;
        for (std::size_t index = first; index < items.size() && index < first + kPageSize; ++index) {
            list += (list.empty() ? "" : ",") + items[index];
        }
        bool hasMore = items.size() > first + kPageSize;
        return Reply::json(200, R"({"transfers":[)" + list + R"(],"page":)" + std::to_string(*page) +
                                    R"(,"has_more":)" + (hasMore ? "true" : "false") + "}");
    });

    server_.handle("GET", route("/transfers/(.+)"), [&state](const ServedRequest& request) {
        std::lock_guard lock(state.mutex);
        std::string key;
        if (!state.accountFor(request, &key)) return unauthorizedReply();
        const std::string& id = request.matches.at(0);
        // A transfer made with another key is not served from here: it falls through to the same
        // 404 as an unknown id, unless this key's listed entries hold that id.
        if (auto* transfer = state.transferWithId(id); transfer && transfer->record.apiKey == key) {
            return Reply::json(200, state.summaryJSON(*transfer, true));
        }
        for (const auto& listed : state.listedTransfers[key]) {
            if (listedId(listed) == id) return Reply::json(200, listed);
        }
        return errorReply(404, "not_found", "Transfert introuvable.");
    });

    server_.handle("POST", route("/transfers"), [&state](const ServedRequest& request) {
        std::lock_guard lock(state.mutex);
        std::string key;
        if (!state.accountFor(request, &key)) return unauthorizedReply();
        // A scripted answer skips validation and records nothing, so later chunk or completion
        // calls will not find a transfer from it.
        if (state.createTransferBody) return Reply::json(200, *state.createTransferBody);
        Json body = Json::parse(request.body, nullptr, false);
        if (!validFiles(body)) return errorReply(400, "invalid_request", "Requête invalide.");

        State::Transfer transfer;
        FakeTransfer& record = transfer.record;
        // One number serves both id and token, for example "tr-7" with "upload-token-7". It
        // advances only for a valid request.
        auto number = std::to_string(state.nextTransferNumber++);
        record.id = "tr-" + number;
        record.token = "upload-token-" + number;
        record.url = state.baseURL + "/t/" + record.id;
        record.apiKey = key;
        record.status = "uploading";
        record.creationBody = request.body;
        Json files = Json::array();
        for (const auto& input : body["files"]) {
            FakeTransferFile file;
            // File ids come from a counter shared by all transfers, so two transfers never reuse
            // one. The answer lists the files in request order, which lets a client pair each id
            // with its own file.
            file.id = state.nextFileId++;
            file.name = input["name"].get<std::string>();
            file.size = input["size"].get<std::int64_t>();
            if (input.contains("path")) file.path = input["path"].get<std::string>();
            files.push_back({{"id", file.id}, {"name", file.name}, {"size", file.size}});
            record.files.push_back(file);
        }
        // Built before the transfer is moved into the list, because record refers into that
        // transfer and its strings are gone after the move. The chunk_size announced is the limit
        // the chunk route enforces.
        Json answer = {{"id", record.id},
                       {"token", record.token},
                       {"url", record.url},
                       {"files", files},
                       {"chunk_size", state.chunkSize}};
        state.transfers.push_back(std::move(transfer));
        return Reply::json(200, answer.dump());
    });

    server_.handle("GET", route("/contacts"), [&state](const ServedRequest& request) {
        std::lock_guard lock(state.mutex);
        FakeAccount* account = state.accountFor(request);
        if (!account) return unauthorizedReply();
        return Reply::json(200, account->contactsBody ? *account->contactsBody : R"({"contacts":[],"groups":[]})");
    });

    // Uploads are authorised by the transfer's token alone, and a request carrying an API key is
    // refused before anything else is looked at.
    server_.handle("POST", std::string(chunkPath), [&state](const ServedRequest& request) {
        if (carriesAKey(request)) return keyWhereNoneGoesReply();
        auto id = request.param("id");
        auto token = request.param("token");
        auto fileId = integerParam(request, "file");
        auto offset = integerParam(request, "offset");
        if (!id || !token || !fileId || !offset) return errorReply(400, "invalid_request", "Requête invalide.");
        // The offset is known to be present here, so a missing or unreadable header compares
        // unequal and gets the same 400 as a different number.
        if (integerHeader(request, "X-Upload-Offset") != offset) {
            return errorReply(400, "offset_header", "En-tête X-Upload-Offset absent ou différent.");
        }
        std::lock_guard lock(state.mutex);
        State::Transfer* transfer = state.transferWithId(*id);
        if (!transfer) return errorReply(404, "not_found", "Transfert introuvable.");
        if (transfer->record.token != *token) return errorReply(403, "invalid_token", "Jeton d’envoi invalide.");
        FakeTransferFile* file = nullptr;
        for (auto& candidate : transfer->record.files) {
            if (candidate.id == *fileId) file = &candidate;
        }
        if (!file) return errorReply(404, "file_not_found", "Fichier introuvable.");
        // The service holds another offset: it says how much it has.
        if (*offset != file->received) return Reply::json(409, chunkAnswer(file->received, file->size));
        // Both size checks run before anything changes, so a refused chunk leaves the offset as it
        // was and can be sent again. A chunk of exactly chunkSize passes, and an empty one just
        // returns the current count.
        auto length = static_cast<std::int64_t>(request.body.size());
        if (length > state.chunkSize) return errorReply(413, "chunk_too_large", "Morceau trop grand.");
        // With 90 of 100 bytes held, a chunk of 10 finishes the file and one of 11 is refused
        // whole.
        if (file->received + length > file->size) {
            return errorReply(400, "beyond_file_size", "Morceau au-delà de la taille du fichier.");
        }
        file->received += length;
        // Progress is counted even when bytes are not kept, so completion works either way.
        if (state.keepUploadedBytes) transfer->bytes[file->id] += request.body;
        return Reply::json(200, chunkAnswer(file->received, file->size));
    });

    server_.handle("POST", std::string(completePath), [&state](const ServedRequest& request) {
        if (carriesAKey(request)) return keyWhereNoneGoesReply();
        Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("id") || !body["id"].is_string() || !body.contains("token") ||
            !body["token"].is_string()) {
            return errorReply(400, "invalid_request", "Requête invalide.");
        }
        std::lock_guard lock(state.mutex);
        State::Transfer* transfer = state.transferWithId(body["id"].get<std::string>());
        if (!transfer) return errorReply(404, "not_found", "Transfert introuvable.");
        FakeTransfer& record = transfer->record;
        if (record.token != body["token"].get<std::string>()) {
            return errorReply(403, "invalid_token", "Jeton d’envoi invalide.");
        }
        // Every file must be full; an empty file already is, without any chunk.
        for (const auto& file : record.files) {
            if (file.received != file.size) return errorReply(409, "upload_incomplete", "Envoi incomplet.");
        }
        // Repeated completions are counted and answered ok, but only the first moves the status
        // on, so a repeat does not restart finalizing.
        ++record.completions;
        if (record.status == "uploading") {
            // With finalizingReads at 2 the transfer becomes "finalizing" with 2 reads left; at 0
            // it is "completed" at once. The count is copied into the transfer, so changing the
            // setting later leaves it alone.
            record.status = state.finalizingReads > 0 ? "finalizing" : "completed";
            transfer->finalizingReadsLeft = state.finalizingReads;
        }
        return Reply::json(200, R"({"ok":true})");
    });
}

}  // namespace testsupport
