/*
 * Serves keyring reads and writes through blocking libsecret calls. An operation on an item takes
 * the mutex and goes through lookUp, which checks the query, opens the service and searches; it
 * then acts on the matches, or returns a failure that statusOf has turned into a keychain number.
 * Reads search with Locked::leave, so nothing prompts, while writes and unlock search with
 * Locked::unlock. Small owning types hold the GLib references, so an early return releases them.
 * The readability watch stands apart: it takes no mutex and listens on its own bus connection.
 */
#include "Platform/Keyring/SecretServiceKeyring.h"

#include "Platform/DBus/DBusError.h"
#include "Platform/DBus/SessionBus.h"
#include "Platform/Log/Log.h"

#include <cstdlib>
#include <functional>
#include <libsecret/secret.h>
#include <memory>
#include <optional>
#include <vector>

namespace platform::keyring {

namespace {

constexpr const char* serviceAttribute = "service";
constexpr const char* accountAttribute = "account";
constexpr const char* accessGroupAttribute = "access-group";

// Matching ignores the schema name so items written by other tools with the
// same attributes are found too.
SecretSchema schemaNamed(const std::string& name) {
    // The schema borrows the name's characters, so the string must outlive it; callers pass the
    // constant member schemaName_. The entry with a null name ends the attribute list.
    return {
        name.c_str(),
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {serviceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {accountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {accessGroupAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
}

// A unique_ptr skips its deleter on null, so an ErrorPtr can wrap the error slot after a call
// whether or not the call failed.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectDeleter>;

struct TableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// Items found by a search; owns one reference to each.
class ItemList {
public:
    // Takes over the list and its references. Null is GLib's empty list, so a search without
    // results needs no special case.
    explicit ItemList(GList* items = nullptr) : items_(items) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items_, g_object_unref); }
    // The pointers are borrowed: they hold only while this list lives.
    std::vector<SecretItem*> items() const {
        std::vector<SecretItem*> result;
        for (GList* node = items_; node; node = node->next) result.push_back(SECRET_ITEM(node->data));
        return result;
    }

private:
    GList* items_;
};

// Codes have a meaning only within their error domain, so the domain is compared first. A locked
// item's error, for example, becomes -25308. A null error, from a call that failed without saying
// why, becomes internalComponent.
Status statusOf(const GError* error) {
    if (!error) return status::internalComponent;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED: return status::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT: return status::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS: return status::duplicateItem;
        default: return status::internalComponent;
        }
    }
    // The listed codes mean that the service could not be started, reached or heard from in time.
    // Other bus errors come from a conversation that did take place, and count as
    // internalComponent.
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT: return status::notAvailable;
        default: return status::internalComponent;
        }
    }
    if (error->domain == G_IO_ERROR) return status::notAvailable;  // no session bus
    return status::internalComponent;
}

struct Outcome {
    Status status = status::success;
    ServicePtr service;
};

// The status is success exactly when the service is not null. The session is opened here because
// secrets travel over it later, both when read and when written.
Outcome openService() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) return {statusOf(error.get()), nullptr};
    return {status::success, ServicePtr(service)};
}

// The table owns copies of its keys and values and frees them with g_free, so it does not depend
// on the query. An absent access group adds no entry: the search cannot ask for a missing
// attribute, which leaves that test to itemMatches.
TablePtr attributesOf(const ItemQuery& query) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup(serviceAttribute), g_strdup(query.service.c_str()));
    g_hash_table_insert(table, g_strdup(accountAttribute), g_strdup(query.account.c_str()));
    if (query.accessGroup)
        g_hash_table_insert(table, g_strdup(accessGroupAttribute), g_strdup(query.accessGroup->c_str()));
    return TablePtr(table);
}

// A search matches every item holding the given attributes; an older item is
// the one without the access-group attribute, so those that have it are left out.
bool itemMatches(SecretItem* item, const ItemQuery& query) {
    // With an access group in the query, the search has already compared its value. Without one,
    // an item whose attributes cannot be had counts as a match.
    if (query.accessGroup) return true;
    TablePtr attributes(secret_item_get_attributes(item));
    return !attributes || !g_hash_table_contains(attributes.get(), accessGroupAttribute);
}

// `matches` points at items that `list` keeps alive, so the two must stay together.
struct Search {
    Status status = status::success;
    std::unique_ptr<ItemList> list;
    std::vector<SecretItem*> matches;
};

// How a search treats locked items: left locked (a read never prompts), or unlocked with the keyring's prompt.
enum class Locked { leave, unlock };

Search search(SecretService* service, const SecretSchema& schema, const ItemQuery& query, bool loadSecrets,
              Locked locked, GCancellable* cancellable) {
    auto attributes = attributesOf(query);
    // Without the ALL flag the search would stop at one item, which might be the very one
    // itemMatches leaves out.
    int flags = SECRET_SEARCH_ALL;
    if (locked == Locked::unlock) flags |= SECRET_SEARCH_UNLOCK;
    if (loadSecrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    GError* raw = nullptr;
    GList* found =
        secret_service_search_sync(service, &schema, attributes.get(), SecretSearchFlags(flags), cancellable, &raw);
    ErrorPtr error(raw);
    Search result;
    // The error decides, not the list: a search that finds nothing also returns null, and that is
    // a success with no matches.
    if (error) {
        result.status = statusOf(error.get());
        return result;
    }
    result.list = std::make_unique<ItemList>(found);
    for (SecretItem* item : result.list->items())
        if (itemMatches(item, query)) result.matches.push_back(item);
    return result;
}

// The length is passed along, so data with zero bytes inside is stored whole.
ValuePtr valueOf(const std::string& data) {
    return ValuePtr(secret_value_new(data.data(), gssize(data.size()), "text/plain"));
}

// An absent access group is valid, an empty one is not: service "s", account "a" and group ""
// gives param (-50).
bool validQuery(const ItemQuery& query) {
    return !query.service.empty() && !query.account.empty() && (!query.accessGroup || !query.accessGroup->empty());
}

// The service and the items a query matches; `search` is declared last, so its items go before the service.
struct Lookup {
    Status status = status::success;
    ServicePtr service;
    Search search;
};

// Success means that the search ran, not that it found something, so callers must still look at
// `matches`. A malformed query is refused before the bus is touched, and `service` is null
// whenever the search was not reached.
Lookup lookUp(const SecretSchema& schema, const ItemQuery& query, bool loadSecrets, Locked locked,
              GCancellable* cancellable = nullptr) {
    if (!validQuery(query)) return {status::param, nullptr, {}};
    auto opened = openService();
    if (!opened.service) return {opened.status, nullptr, {}};
    Lookup result{status::success, std::move(opened.service), {}};
    result.search = search(result.service.get(), schema, query, loadSecrets, locked, cancellable);
    result.status = result.search.status;
    return result;
}

// Some services cannot search a locked collection (they cannot decrypt it):
// "no such item" holds only while the default collection, where the items are
// written, is unlocked.
Status absentOrLocked(SecretService* service) {
    // Called by copy after an empty search, to choose between two answers: interactionNotAllowed
    // when the default collection is locked, since the item may be in there, and itemNotFound when
    // it is open.
    GError* raw = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return statusOf(error.get());
    if (!collection) return status::itemNotFound;  // nothing was ever stored
    CollectionPtr owned(collection);
    return secret_collection_get_locked(collection) ? status::interactionNotAllowed : status::itemNotFound;
}

// Nothing matched: the items may hide in the locked default collection.
Status unlockDefaultCollection(SecretService* service, GCancellable* cancellable) {
    GError* raw = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw);
    ErrorPtr error(raw);
    if (error) return statusOf(error.get());
    if (!collection) return status::itemNotFound;
    CollectionPtr owned(collection);
    if (!secret_collection_get_locked(collection)) return status::itemNotFound;
    // A list of one node on the stack, enough for a call that only reads it. It must not be freed
    // as a GList; `owned` releases the collection.
    GList objects{collection, nullptr, nullptr};
    const gint unlocked = secret_service_unlock_sync(service, &objects, cancellable, nullptr, &raw);
    // `raw` is still null here because an earlier error has already returned; GLib requires an
    // empty slot for each call.
    error.reset(raw);
    if (error) return statusOf(error.get());
    // A count of 1 means the collection is open now, yet the answer stays itemNotFound because the
    // search is not repeated here. A count of 0 without an error means the prompt was dismissed.
    return unlocked > 0 ? status::itemNotFound : status::userCanceled;
}

// A GCancellable cancelled when the stop token is.
class Cancellation {
public:
    // The cancellable must exist before the callback is registered: if the stop was already
    // requested, the callback runs inside this constructor. The callback holds `this`, which is
    // why the class cannot be copied.
    explicit Cancellation(std::stop_token stop)
        : cancellable_(g_cancellable_new()),
          onStop_(std::in_place, std::move(stop),
                  std::function<void()>([this] { g_cancellable_cancel(cancellable_); })) {}
    // Destroying the callback waits for one running on another thread. Releasing the cancellable
    // first could leave that callback with a freed object.
    ~Cancellation() {
        onStop_.reset();
        g_object_unref(cancellable_);
    }
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;
    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

// The name libsecret itself talks to.
std::string serviceBusName() {
    // A variable that is set but empty counts as unset.
    const char* name = std::getenv("SECRET_SERVICE_BUS_NAME");
    return name && *name ? name : "org.freedesktop.secrets";
}

}  // namespace

bool SecretServiceKeyring::isAvailable() { return openService().status == status::success; }

CopyResult SecretServiceKeyring::copy(const ItemQuery& query) {
    std::lock_guard lock(mutex_);
    // The temporary schema lives until this full statement ends, which covers the search that uses
    // it.
    auto found = lookUp(schemaNamed(schemaName_), query, true, Locked::leave);
    if (found.status != status::success) return {found.status, std::nullopt};
    if (found.search.matches.empty()) return {absentOrLocked(found.service.get()), std::nullopt};
    SecretItem* item = found.search.matches.front();
    // A search that leaves items locked does not load their secrets, so the lock is checked before
    // the secret is asked for. When several items match, the first one answers.
    if (secret_item_get_locked(item)) return {status::interactionNotAllowed, std::nullopt};
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return {status::interactionNotAllowed, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The bytes are copied by length before `value` is released, so zero bytes survive.
    return {status::success, std::string(bytes, length)};
}

Status SecretServiceKeyring::add(const ItemQuery& query, const std::string& data) {
    std::lock_guard lock(mutex_);
    // Kept in a variable because both the search and the creation below use it.
    const auto schema = schemaNamed(schemaName_);
    auto found = lookUp(schema, query, false, Locked::unlock);
    if (found.status != status::success) return found.status;
    if (!found.search.matches.empty()) return status::duplicateItem;

    GError* raw = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(found.service.get(), SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return statusOf(error.get());
    // copy treats a missing default collection as "no such item"; here it leaves nowhere to write,
    // so the add fails.
    if (!collection) return status::notAvailable;  // no default collection
    CollectionPtr owned(collection);

    // These are the same attributes a lookup searches by, so a later copy with an equal query
    // finds the item. The service name also serves as its label.
    auto attributes = attributesOf(query);
    auto value = valueOf(data);
    // No "replace" flag: an add never overwrites another item.
    SecretItem* item = secret_item_create_sync(collection, &schema, attributes.get(), query.service.c_str(),
                                               value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &raw);
    error.reset(raw);
    if (!item) return statusOf(error.get());
    // Drops only the local reference; the stored item stays in the keyring.
    g_object_unref(item);
    return status::success;
}

Status SecretServiceKeyring::update(const ItemQuery& query, const std::string& data) {
    std::lock_guard lock(mutex_);
    auto found = lookUp(schemaNamed(schemaName_), query, false, Locked::unlock);
    if (found.status != status::success) return found.status;
    if (found.search.matches.empty()) return status::itemNotFound;
    auto value = valueOf(data);
    GError* raw = nullptr;
    // Only the first match is rewritten, and its attributes stay as they were.
    bool written = secret_item_set_secret_sync(found.search.matches.front(), value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    return written ? status::success : statusOf(error.get());
}

Status SecretServiceKeyring::remove(const ItemQuery& query) {
    std::lock_guard lock(mutex_);
    auto found = lookUp(schemaNamed(schemaName_), query, false, Locked::unlock);
    if (found.status != status::success) return found.status;
    if (found.search.matches.empty()) return status::itemNotFound;
    // The first failure ends the loop and gives the status. With three matches and a failure on
    // the second, the first is already deleted and the third untouched.
    for (SecretItem* item : found.search.matches) {
        GError* raw = nullptr;
        bool deleted = secret_item_delete_sync(item, nullptr, &raw);
        ErrorPtr error(raw);
        if (!deleted) return statusOf(error.get());
    }
    return status::success;
}

Status SecretServiceKeyring::unlock(const ItemQuery& query, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    // Declared before the lookup, so the cancellable outlives the calls that use it. The mutex
    // stays held while the prompt is open, so other item calls on this object wait for the answer.
    Cancellation cancellation(std::move(stop));
    auto found = lookUp(schemaNamed(schemaName_), query, false, Locked::unlock, cancellation.get());
    if (found.status != status::success) return found.status;
    if (found.search.matches.empty()) return unlockDefaultCollection(found.service.get(), cancellation.get());
    // The search has already asked to unlock, so an item still locked means the prompt was
    // refused.
    for (SecretItem* item : found.search.matches)
        if (secret_item_get_locked(item)) return status::userCanceled;
    return status::success;
}

// A collection unlocked shows as its Locked property changing, and the service
// says so with CollectionChanged too; either is enough to read again.
Subscription SecretServiceKeyring::observeReadability(std::function<void()> changed) {
    // Subscriptions are declared after the bus, so they are destroyed before it, also when a later
    // subscribe throws.
    struct Watch {
        std::unique_ptr<dbus::SessionBus> bus;
        std::vector<Subscription> subscriptions;
    };
    auto watch = std::make_shared<Watch>();
    try {
        watch->bus = dbus::SessionBus::connect();
        const std::string name = serviceBusName();
        auto any = [changed](const dbus::Signal&, const dbus::SignalSender&) { changed(); };
        watch->subscriptions.push_back(
            watch->bus->subscribe("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                  [changed](const dbus::Signal& signal, const dbus::SignalSender&) {
                                      // The arguments are the name, its old owner and its new
                                      // owner. A new owner of ":1.42" means the service appeared
                                      // and calls `changed`; an empty one means it left, when
                                      // nothing becomes readable.
                                      if (signal.arguments.size() == 3 && !signal.arguments[2].empty()) changed();
                                  },
                                  {name}));
        watch->subscriptions.push_back(
            watch->bus->subscribe("", "org.freedesktop.Secret.Service", "CollectionChanged", any, {}));
        // The handler does not look at which property changed, so `changed` may come without an
        // unlock: it is a hint to read again, not proof.
        watch->subscriptions.push_back(watch->bus->subscribe("", "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                                             any, {"org.freedesktop.Secret.Collection"}));
    } catch (const dbus::DBusError& error) {
        // A failed watch is not fatal: the caller gets an empty Subscription and `changed` is not
        // called.
        log::logger("auth")->error("The keyring cannot be watched: {}", error.what());
        return {};
    }
    return Subscription([watch] {
        // Subscriptions end first, while their connection still exists.
        watch->subscriptions.clear();
        watch->bus.reset();
    });
}

}  // namespace platform::keyring
