#include "Vennacor/DriveItemReader.h"

#include "Platform/Json/JsonEvents.h"
#include "Platform/Json/JsonReader.h"
#include "Vennacor/FlexibleDate.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace vennacor {

namespace {

using platform::json::DecodingError;

// What the last occurrence of a key gave: a key given twice counts as its last
// value, as in a parsed document. Null counts as absent, as the models read it.
enum class Seen : unsigned char { absent, value, wrongType };

enum class Shape : unsigned char { listPage, changesPage, itemArray };

enum class PageKey : unsigned char { other, items, hasMore, after, cursor, reset };

enum class ItemKey : unsigned char { other, id, type, name, parent, size, created, modified, rev, locked, deleted };

ItemKey itemKeyOf(std::string_view key) {
    switch (key.size()) {
    case 2: return key == "id" ? ItemKey::id : ItemKey::other;
    case 3: return key == "rev" ? ItemKey::rev : ItemKey::other;
    case 4:
        if (key == "name") return ItemKey::name;
        if (key == "type") return ItemKey::type;
        if (key == "size") return ItemKey::size;
        return ItemKey::other;
    case 6:
        if (key == "parent") return ItemKey::parent;
        if (key == "locked") return ItemKey::locked;
        return ItemKey::other;
    case 7:
        if (key == "created") return ItemKey::created;
        if (key == "deleted") return ItemKey::deleted;
        return ItemKey::other;
    case 8: return key == "modified" ? ItemKey::modified : ItemKey::other;
    default: return ItemKey::other;
    }
}

PageKey pageKeyOf(Shape shape, std::string_view key) {
    if (key == "items") return PageKey::items;
    if (key == "has_more") return PageKey::hasMore;
    if (shape == Shape::listPage && key == "after") return PageKey::after;
    if (shape == Shape::changesPage && key == "cursor") return PageKey::cursor;
    if (shape == Shape::changesPage && key == "reset") return PageKey::reset;
    return PageKey::other;
}

// One JSON value other than an object or an array opened where it is read.
struct Value {
    enum class Kind : unsigned char { null, boolean, integer, unsignedInteger, floating, text, container };
    Value() = default;
    explicit Value(Kind of) : kind(of) {}

    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double floating = 0;
    std::string_view text;
};
using Kind = Value::Kind;

// The strict integer rule: a whole number within the signed 64-bit range.
std::optional<std::int64_t> integerOf(const Value& value) {
    switch (value.kind) {
    case Kind::integer: return value.integer;
    case Kind::unsignedInteger:
        if (value.unsignedInteger > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value.unsignedInteger);
    case Kind::floating: return platform::json::wholeInteger(value.floating);
    default: return std::nullopt;
    }
}

Seen readInteger(const Value& value, std::int64_t& into) {
    if (value.kind == Kind::null) {
        into = 0;
        return Seen::absent;
    }
    const auto integer = integerOf(value);
    if (!integer) return Seen::wrongType;
    into = *integer;
    return Seen::value;
}

Seen readBool(const Value& value, bool& into) {
    if (value.kind == Kind::null) {
        into = false;
        return Seen::absent;
    }
    if (value.kind != Kind::boolean) return Seen::wrongType;
    into = value.boolean;
    return Seen::value;
}

Seen readText(const Value& value, std::string& into) {
    if (value.kind == Kind::null) {
        into.clear();
        return Seen::absent;
    }
    if (value.kind != Kind::text) return Seen::wrongType;
    into.assign(value.text);
    return Seen::value;
}

// The flexible date rule: a number or a text; anything else is no date, never an error.
std::optional<DriveDate> dateOf(const Value& value) {
    switch (value.kind) {
    case Kind::integer: return FlexibleDate::fromNumber(static_cast<double>(value.integer));
    case Kind::unsignedInteger: return FlexibleDate::fromNumber(static_cast<double>(value.unsignedInteger));
    case Kind::floating: return FlexibleDate::fromNumber(value.floating);
    case Kind::text: return FlexibleDate::parseInternetDateTime(value.text);
    default: return std::nullopt;
    }
}

// The events of one document. Only the document, the page's own keys, the
// items array, its elements and their keys are followed; any other object or
// array is skipped whole (the reader still checks it is valid JSON).
class Reader final : public platform::json::JsonEvents {
public:
    explicit Reader(Shape shape) : shape_(shape), itemsDepth_(shape == Shape::itemArray ? 1 : 2) {}

    // What the document held, checked as the models' decode() checks it.
    std::vector<DriveItem> takeItems(bool required) {
        if (itemsSeen_ == Seen::wrongType || (required && itemsSeen_ == Seen::absent))
            throw DecodingError("\"items\" is not an array");
        if (itemsFailed_) throw DecodingError("an element of \"items\" is not a Drive item");
        return std::move(items_);
    }
    bool flag(PageKey key) const {
        const auto& field = key == PageKey::hasMore ? hasMore_ : reset_;
        if (field.seen == Seen::wrongType) throw DecodingError("expected a boolean");
        return field.value;
    }
    std::optional<std::int64_t> after() const {
        if (after_.seen == Seen::wrongType) throw DecodingError("expected an integer for \"after\"");
        return after_.seen == Seen::value ? std::optional(after_.value) : std::nullopt;
    }
    std::string cursor() {
        if (cursor_.seen != Seen::value) throw DecodingError("expected a string for \"cursor\"");
        return std::move(cursor_.value);
    }

    const std::string& error() const { return error_; }

    bool null() override { return scalar(Value{}); }
    bool boolean(bool flag) override { return scalar(Kind::boolean, &Value::boolean, flag); }
    bool integer(std::int64_t number) override { return scalar(Kind::integer, &Value::integer, number); }
    bool unsignedInteger(std::uint64_t number) override {
        return scalar(Kind::unsignedInteger, &Value::unsignedInteger, number);
    }
    bool floating(double number) override { return scalar(Kind::floating, &Value::floating, number); }
    bool string(std::string_view text) override { return scalar(Kind::text, &Value::text, text); }
    bool startObject() override { return open(true); }
    bool startArray() override { return open(false); }
    bool endObject() override { return close(); }
    bool endArray() override { return close(); }
    bool key(std::string_view name) override {
        switch (place()) {
        case Place::pageField: pageKey_ = pageKeyOf(shape_, name); break;
        case Place::itemField: itemKey_ = itemKeyOf(name); break;
        default: break;
        }
        return true;
    }

private:
    template <class T>
    struct Field {
        Seen seen = Seen::absent;
        T value{};
    };
    enum class Place : unsigned char { skipped, document, pageField, element, itemField };

    Place place() const {
        if (skipFrom_ >= 0) return Place::skipped;
        if (depth_ == 0) return Place::document;
        if (inItems_ && depth_ == itemsDepth_) return Place::element;
        if (inItems_ && depth_ == itemsDepth_ + 1) return Place::itemField;
        return Place::pageField;
    }

    template <class Content>
    bool scalar(Kind kind, Content Value::*field, Content content) {
        Value value{kind};
        value.*field = content;
        return scalar(value);
    }

    bool scalar(const Value& value) {
        switch (place()) {
        case Place::skipped: return true;
        case Place::document: return wrongDocument();
        case Place::pageField: pageField(value); return true;
        case Place::element: itemsFailed_ = true; return true;
        case Place::itemField: itemField(value); return true;
        }
        return true;
    }

    bool open(bool object) {
        switch (place()) {
        case Place::skipped: break;
        case Place::document:
            if (object != (shape_ != Shape::itemArray)) return wrongDocument();
            if (!object) startItems();
            break;
        case Place::pageField:
            if (!object && pageKey_ == PageKey::items) {
                startItems();
                break;
            }
            pageField(Value{Kind::container});
            skipFrom_ = depth_;
            break;
        case Place::element:
            if (object) {
                item_ = DriveItem{};
                idSeen_ = typeSeen_ = nameSeen_ = parentSeen_ = sizeSeen_ = revSeen_ = lockedSeen_ = deletedSeen_ =
                    Seen::absent;
                break;
            }
            itemsFailed_ = true;
            skipFrom_ = depth_;
            break;
        case Place::itemField:
            itemField(Value{Kind::container});
            skipFrom_ = depth_;
            break;
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (skipFrom_ >= 0) {
            if (depth_ == skipFrom_) skipFrom_ = -1;
        } else if (inItems_ && depth_ == itemsDepth_) {
            finishItem();
        } else if (inItems_ && depth_ == itemsDepth_ - 1) {
            inItems_ = false;
        }
        return true;
    }

    bool wrongDocument() {
        error_ = shape_ == Shape::itemArray ? "expected a JSON array" : "expected a JSON object";
        return false;
    }

    // A new value of "items" replaces what an earlier one gave.
    void startItems() {
        inItems_ = true;
        itemsSeen_ = Seen::value;
        items_.clear();
        itemsFailed_ = false;
    }

    void pageField(const Value& value) {
        switch (pageKey_) {
        case PageKey::other: return;
        case PageKey::items:
            items_.clear();
            itemsFailed_ = false;
            itemsSeen_ = value.kind == Kind::null ? Seen::absent : Seen::wrongType;
            return;
        case PageKey::hasMore: hasMore_.seen = readBool(value, hasMore_.value); return;
        case PageKey::reset: reset_.seen = readBool(value, reset_.value); return;
        case PageKey::after: after_.seen = readInteger(value, after_.value); return;
        case PageKey::cursor: cursor_.seen = readText(value, cursor_.value); return;
        }
    }

    void itemField(const Value& value) {
        switch (itemKey_) {
        case ItemKey::other: return;
        case ItemKey::id: idSeen_ = readInteger(value, item_.id); return;
        case ItemKey::type:
            typeSeen_ = value.kind == Kind::null   ? Seen::absent
                        : value.kind == Kind::text ? Seen::value
                                                   : Seen::wrongType;
            item_.isFolder = value.kind == Kind::text && value.text == "folder";
            return;
        case ItemKey::name: nameSeen_ = readText(value, item_.name); return;
        case ItemKey::parent: parentSeen_ = readInteger(value, item_.parent); return;
        case ItemKey::size: sizeSeen_ = readInteger(value, item_.size); return;
        case ItemKey::created: item_.created = dateOf(value); return;
        case ItemKey::modified: item_.modified = dateOf(value); return;
        case ItemKey::rev: revSeen_ = readText(value, item_.rev); return;
        case ItemKey::locked: lockedSeen_ = readBool(value, item_.locked); return;
        case ItemKey::deleted: deletedSeen_ = readBool(value, item_.deleted); return;
        }
    }

    // "id" and "name" are required; every other field may be absent but not mistyped.
    void finishItem() {
        const bool mistyped = typeSeen_ == Seen::wrongType || parentSeen_ == Seen::wrongType ||
                              sizeSeen_ == Seen::wrongType || revSeen_ == Seen::wrongType ||
                              lockedSeen_ == Seen::wrongType || deletedSeen_ == Seen::wrongType;
        if (idSeen_ != Seen::value || nameSeen_ != Seen::value || mistyped) {
            itemsFailed_ = true;
            return;
        }
        items_.push_back(std::move(item_));
    }

    const Shape shape_;
    const int itemsDepth_;  // the depth of the items array's elements
    int depth_ = 0;         // containers open
    int skipFrom_ = -1;     // the depth at which the container skipped opened
    bool inItems_ = false;  // reading the elements of the items array
    PageKey pageKey_ = PageKey::other;
    ItemKey itemKey_ = ItemKey::other;
    std::string error_;

    std::vector<DriveItem> items_;
    Seen itemsSeen_ = Seen::absent;
    bool itemsFailed_ = false;  // an element of the last "items" did not decode
    Field<bool> hasMore_, reset_;
    Field<std::int64_t> after_;
    Field<std::string> cursor_;

    DriveItem item_;
    Seen idSeen_ = Seen::absent, typeSeen_ = Seen::absent, nameSeen_ = Seen::absent, parentSeen_ = Seen::absent,
         sizeSeen_ = Seen::absent, revSeen_ = Seen::absent, lockedSeen_ = Seen::absent, deletedSeen_ = Seen::absent;
};

// Reads the text with the fast reader, or, when it declines, with the library's.
template <class Result>
Result read(Shape shape, std::string_view text, Result (*result)(Reader&)) {
    Reader fast(shape);
    switch (platform::json::scanEvents(text, fast)) {
    case platform::json::ScanOutcome::read: return result(fast);
    case platform::json::ScanOutcome::stopped: throw DecodingError(fast.error());
    case platform::json::ScanOutcome::declined: break;
    }
    Reader careful(shape);
    std::string why;
    if (!platform::json::parseEvents(text, careful, why)) throw DecodingError(why.empty() ? careful.error() : why);
    return result(careful);
}

DriveListResponse listPageOf(Reader& reader) {
    DriveListResponse page;
    page.items = reader.takeItems(true);
    page.hasMore = reader.flag(PageKey::hasMore);
    page.after = reader.after();
    return page;
}

DriveChangesResponse changesPageOf(Reader& reader) {
    DriveChangesResponse page;
    page.items = reader.takeItems(false);
    page.cursor = reader.cursor();
    page.hasMore = reader.flag(PageKey::hasMore);
    page.reset = reader.flag(PageKey::reset);
    return page;
}

std::vector<DriveItem> itemArrayOf(Reader& reader) { return reader.takeItems(true); }

}  // namespace

DriveListResponse DriveItemReader::listPage(std::string_view text) { return read(Shape::listPage, text, &listPageOf); }

DriveChangesResponse DriveItemReader::changesPage(std::string_view text) {
    return read(Shape::changesPage, text, &changesPageOf);
}

std::vector<DriveItem> DriveItemReader::itemArray(std::string_view text) {
    return read(Shape::itemArray, text, &itemArrayOf);
}

}  // namespace vennacor
