#include "varek/platform/SecretServiceKeychain.h"

#include <libsecret/secret.h>
#include <memory>

namespace varek::platform {

namespace {

const SecretSchema* itemSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.tl7-kobalt.varek.Item";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() {
        if (error) {
            g_error_free(error);
        }
    }
    std::string message() const { return error ? error->message : "unknown failure"; }
};

template <typename T>
struct GObjectHolder {
    T* object = nullptr;
    ~GObjectHolder() {
        if (object) {
            g_object_unref(object);
        }
    }
};

struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free)) {
        g_hash_table_insert(table, const_cast<char*>("service"), g_strdup(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), g_strdup(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

// A failure of the service itself, kept apart from "locked" (the daemon's
// IsLocked error, or a prompt that could not be shown or was dismissed).
[[noreturn]] void fail(const GErrorHolder& holder, const char* what) {
    const bool locked = holder.error && (g_error_matches(holder.error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
                                         g_error_matches(holder.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    throw KeychainError(locked ? KeychainError::Case::locked : KeychainError::Case::failed,
                        std::string(what) + ": " + holder.message());
}

SecretService* connect(GObjectHolder<SecretService>& service) {
    GErrorHolder error;
    // A service object of its own for every call: the shared one caches the
    // lock state of collections and items, and without a running main loop
    // its caches never hear of a lock or unlock. Collections are loaded, and
    // the transfer session opened, only by the calls that need them: each is
    // a round trip.
    service.object = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error.error);
    if (service.object == nullptr) {
        throw KeychainError(KeychainError::Case::unavailable, "No Secret Service is reachable: " + error.message());
    }
    return service.object;
}

void requireUnlocked(SecretCollection* collection, const char* name) {
    if (secret_collection_get_locked(collection)) {
        throw KeychainError(KeychainError::Case::locked, std::string("The ") + name + " is locked.");
    }
}

// The default collection's state decides whether "no item" can be trusted:
// a locked keyring may hide the item.
void requireUnlockedDefaultCollection(SecretService* service) {
    GErrorHolder error;
    GObjectHolder<SecretCollection> collection;
    collection.object = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                         nullptr, &error.error);
    if (error.error) {
        fail(error, "The default keyring could not be read");
    }
    if (collection.object == nullptr) {
        throw KeychainError(KeychainError::Case::unavailable, "The Secret Service has no default keyring.");
    }
    requireUnlocked(collection.object, "default keyring");
}

// The application's own collection by its label, or null when the service
// has none. Labels are compared exactly; the first match wins.
SecretCollection* findCollection(SecretService* service, const std::string& label) {
    GErrorHolder error;
    if (!secret_service_load_collections_sync(service, nullptr, &error.error)) {
        fail(error, "The keyrings could not be listed");
    }
    GList* collections = secret_service_get_collections(service);
    SecretCollection* found = nullptr;
    for (GList* entry = collections; entry != nullptr && found == nullptr; entry = entry->next) {
        auto* collection = SECRET_COLLECTION(entry->data);
        gchar* name = secret_collection_get_label(collection);
        if (name != nullptr && label == name) {
            found = SECRET_COLLECTION(g_object_ref(collection));
        }
        g_free(name);
    }
    g_list_free_full(collections, g_object_unref);
    return found;
}

SecretCollection* createCollection(SecretService* service, const std::string& label) {
    GErrorHolder error;
    SecretCollection* created = secret_collection_create_sync(service, label.c_str(), nullptr,
                                                              SECRET_COLLECTION_CREATE_NONE, nullptr, &error.error);
    if (created == nullptr) {
        fail(error, "The keyring for synchronized secrets could not be created");
    }
    return created;
}

// Every item matching, locked or not: within `collection`, or in every
// collection when it is null. The caller frees the list.
GList* searchItems(SecretService* service, SecretCollection* collection, GHashTable* attributes) {
    GErrorHolder error;
    GList* items = collection != nullptr ? secret_collection_search_sync(collection, itemSchema(), attributes,
                                                                         SECRET_SEARCH_ALL, nullptr, &error.error)
                                         : secret_service_search_sync(service, itemSchema(), attributes,
                                                                      SECRET_SEARCH_ALL, nullptr, &error.error);
    if (error.error) {
        fail(error, "The keychain search failed");
    }
    return items;
}

SecretItem* firstItem(GList* items) {
    SecretItem* first = items ? SECRET_ITEM(g_object_ref(items->data)) : nullptr;
    g_list_free_full(items, g_object_unref);
    return first;
}

Keychain::Bytes loadSecret(SecretItem* item) {
    if (secret_item_get_locked(item)) {
        throw KeychainError(KeychainError::Case::locked, "The keychain item is locked.");
    }
    GErrorHolder error;
    if (!secret_item_load_secret_sync(item, nullptr, &error.error)) {
        fail(error, "The keychain item could not be read");
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
        throw KeychainError(KeychainError::Case::failed, "The keychain item has no value.");
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    Keychain::Bytes bytes(reinterpret_cast<const std::uint8_t*>(data),
                          reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);
    return bytes;
}

// Where the items of one call live. `collection` stays null for the default
// collection (searched service-wide) and for a dedicated collection that
// does not exist.
struct Scope {
    GObjectHolder<SecretService> service;
    GObjectHolder<SecretCollection> collection;
    bool dedicated = false;

    Scope(const std::optional<std::string>& label, bool createMissing) {
        connect(service);
        if (!label) {
            return;
        }
        dedicated = true;
        collection.object = findCollection(service.object, *label);
        if (collection.object == nullptr && createMissing) {
            collection.object = createCollection(service.object, *label);
        }
    }

    bool exists() const { return !dedicated || collection.object != nullptr; }

    // An empty answer is trusted only from an unlocked collection.
    void requireUnlocked() const {
        if (dedicated) {
            platform::requireUnlocked(collection.object, "keyring for synchronized secrets");
        } else {
            requireUnlockedDefaultCollection(service.object);
        }
    }

    SecretItem* find(const Attributes& attributes) const {
        return firstItem(searchItems(service.object, collection.object, attributes.table));
    }
};

} // namespace

SecretServiceKeychain::SecretServiceKeychain(std::string service, std::optional<std::string> collectionLabel)
    : service_(std::move(service)), collectionLabel_(std::move(collectionLabel)) {}

std::optional<Keychain::Bytes> SecretServiceKeychain::read(const KeychainItem& item) {
    const Scope scope(collectionLabel_, false);
    if (!scope.exists()) {
        return std::nullopt;
    }
    const Attributes attributes(service_, item.qualifiedAccount());
    GObjectHolder<SecretItem> found;
    found.object = scope.find(attributes);
    if (found.object == nullptr) {
        scope.requireUnlocked();
        return std::nullopt;
    }
    return loadSecret(found.object);
}

bool SecretServiceKeychain::add(const KeychainItem& item, const Bytes& value, const std::string& label) {
    if (read(item)) {
        return false;
    }
    set(item, value, label);
    return true;
}

void SecretServiceKeychain::set(const KeychainItem& item, const Bytes& value, const std::string& label) {
    const Scope scope(collectionLabel_, true);
    scope.requireUnlocked();
    const Attributes attributes(service_, item.qualifiedAccount());
    SecretValue* secret = secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                           static_cast<gssize>(value.size()), "application/octet-stream");
    GErrorHolder error;
    gboolean stored = FALSE;
    if (scope.dedicated) {
        SecretItem* created =
            secret_item_create_sync(scope.collection.object, itemSchema(), attributes.table, label.c_str(), secret,
                                    SECRET_ITEM_CREATE_REPLACE, nullptr, &error.error);
        stored = created != nullptr;
        if (created != nullptr) {
            g_object_unref(created);
        }
    } else {
        stored = secret_service_store_sync(scope.service.object, itemSchema(), attributes.table,
                                           SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error.error);
    }
    secret_value_unref(secret);
    if (!stored) {
        fail(error, "The keychain item could not be saved");
    }
}

bool SecretServiceKeychain::remove(const KeychainItem& item) {
    const Scope scope(collectionLabel_, false);
    if (!scope.exists()) {
        return false;
    }
    const Attributes attributes(service_, item.qualifiedAccount());
    GObjectHolder<SecretItem> found;
    found.object = scope.find(attributes);
    if (found.object == nullptr) {
        scope.requireUnlocked();
        return false;
    }
    if (secret_item_get_locked(found.object)) {
        throw KeychainError(KeychainError::Case::locked, "The keychain item is locked.");
    }
    GErrorHolder error;
    if (!secret_item_delete_sync(found.object, nullptr, &error.error)) {
        fail(error, "The keychain item could not be removed");
    }
    return true;
}

std::map<std::string, Keychain::Bytes> SecretServiceKeychain::allItems() {
    std::map<std::string, Bytes> result;
    const Scope scope(collectionLabel_, false);
    if (!scope.exists()) {
        return result;
    }
    scope.requireUnlocked();
    GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(attributes, const_cast<char*>("service"), g_strdup(service_.c_str()));
    GList* items = nullptr;
    try {
        items = searchItems(scope.service.object, scope.collection.object, attributes);
    } catch (...) {
        g_hash_table_unref(attributes);
        throw;
    }
    g_hash_table_unref(attributes);
    try {
        for (GList* entry = items; entry != nullptr; entry = entry->next) {
            auto* item = SECRET_ITEM(entry->data);
            GHashTable* itemAttributes = secret_item_get_attributes(item);
            const auto* account =
                itemAttributes ? static_cast<const char*>(g_hash_table_lookup(itemAttributes, "account")) : nullptr;
            std::string key = account ? account : "";
            if (itemAttributes) {
                g_hash_table_unref(itemAttributes);
            }
            if (account == nullptr) {
                throw KeychainError(KeychainError::Case::failed, "A keychain item of the service has no account.");
            }
            result[key] = loadSecret(item);
        }
    } catch (...) {
        g_list_free_full(items, g_object_unref);
        throw;
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

} // namespace varek::platform
