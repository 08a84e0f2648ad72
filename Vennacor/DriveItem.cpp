#include "Vennacor/DriveItem.h"

#include "Platform/Json/JsonReader.h"
#include "Platform/Json/JsonWriter.h"

#include <nlohmann/json.hpp>

namespace vennacor {

namespace json = platform::json;

namespace {

std::optional<DriveDate> readDate(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    return FlexibleDate::read(*found).date;
}

}  // namespace

DriveItem DriveItem::decode(const nlohmann::json& object) {
    json::requireObject(object, "item");
    DriveItem item;
    item.id = json::readInt(object, "id");
    item.isFolder = json::readOptionalString(object, "type") == std::optional<std::string>("folder");
    item.name = json::readString(object, "name");
    item.parent = json::readOptionalInt(object, "parent").value_or(0);
    item.size = json::readOptionalInt(object, "size").value_or(0);
    item.created = readDate(object, "created");
    item.modified = readDate(object, "modified");
    item.rev = json::readOptionalString(object, "rev").value_or("");
    item.locked = json::readOptionalBool(object, "locked").value_or(false);
    item.deleted = json::readOptionalBool(object, "deleted").value_or(false);
    return item;
}

nlohmann::ordered_json DriveItem::encode() const {
    nlohmann::ordered_json object;
    object["id"] = id;
    object["type"] = isFolder ? "folder" : "file";
    object["name"] = name;
    object["parent"] = parent;
    object["size"] = size;
    if (created) {
        object["created"] = created->time_since_epoch().count();
    }
    if (modified) {
        object["modified"] = modified->time_since_epoch().count();
    }
    object["rev"] = rev;
    object["locked"] = locked;
    object["deleted"] = deleted;
    return object;
}

void DriveItem::encodeTo(std::string& text) const {
    text += "{\"id\":";
    json::appendInteger(text, id);
    text += isFolder ? ",\"type\":\"folder\",\"name\":" : ",\"type\":\"file\",\"name\":";
    json::appendString(text, name);
    text += ",\"parent\":";
    json::appendInteger(text, parent);
    text += ",\"size\":";
    json::appendInteger(text, size);
    if (created) {
        text += ",\"created\":";
        json::appendDouble(text, created->time_since_epoch().count());
    }
    if (modified) {
        text += ",\"modified\":";
        json::appendDouble(text, modified->time_since_epoch().count());
    }
    text += ",\"rev\":";
    json::appendString(text, rev);
    text += ",\"locked\":";
    json::appendBool(text, locked);
    text += ",\"deleted\":";
    json::appendBool(text, deleted);
    text += '}';
}

}  // namespace vennacor
