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
    // its caches never hear of a lock or unlock.
    service.object = secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr,
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr,
        &error.error);
    if (service.object == nullptr) {
        throw KeychainError(KeychainError::Case::unavailable, "No Secret Service is reachable: " + error.message());
    }
    return service.object;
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
    if (secret_collection_get_locked(collection.object)) {
        throw KeychainError(KeychainError::Case::locked, "The default keyring is locked.");
    }
}

// The first item matching, locked or not.
SecretItem* findItem(SecretService* service, const Attributes& attributes) {
    GErrorHolder error;
    GList* items =
        secret_service_search_sync(service, itemSchema(), attributes.table, SECRET_SEARCH_ALL, nullptr, &error.error);
    if (error.error) {
        fail(error, "The keychain search failed");
    }
    SecretItem* first = items ? SECRET_ITEM(g_object_ref(items->data)) : nullptr;
    g_list_free_full(items, g_object_unref);
    return first;
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(std::string service) : service_(std::move(service)) {}

std::optional<Keychain::Bytes> SecretServiceKeychain::read(const KeychainItem& item) {
    GObjectHolder<SecretService> service;
    connect(service);
    const Attributes attributes(service_, item.qualifiedAccount());
    GObjectHolder<SecretItem> found;
    found.object = findItem(service.object, attributes);
    if (found.object == nullptr) {
        requireUnlockedDefaultCollection(service.object);
        return std::nullopt;
    }
    if (secret_item_get_locked(found.object)) {
        throw KeychainError(KeychainError::Case::locked, "The keychain item is locked.");
    }
    GErrorHolder error;
    if (!secret_item_load_secret_sync(found.object, nullptr, &error.error)) {
        fail(error, "The keychain item could not be read");
    }
    SecretValue* value = secret_item_get_secret(found.object);
    if (value == nullptr) {
        throw KeychainError(KeychainError::Case::failed, "The keychain item has no value.");
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);
    return bytes;
}

bool SecretServiceKeychain::add(const KeychainItem& item, const Bytes& value, const std::string& label) {
    if (read(item)) {
        return false;
    }
    set(item, value, label);
    return true;
}

void SecretServiceKeychain::set(const KeychainItem& item, const Bytes& value, const std::string& label) {
    GObjectHolder<SecretService> service;
    connect(service);
    requireUnlockedDefaultCollection(service.object);
    const Attributes attributes(service_, item.qualifiedAccount());
    SecretValue* secret = secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                           static_cast<gssize>(value.size()), "application/octet-stream");
    GErrorHolder error;
    const gboolean stored =
        secret_service_store_sync(service.object, itemSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), secret, nullptr, &error.error);
    secret_value_unref(secret);
    if (!stored) {
        fail(error, "The keychain item could not be saved");
    }
}

bool SecretServiceKeychain::remove(const KeychainItem& item) {
    GObjectHolder<SecretService> service;
    connect(service);
    const Attributes attributes(service_, item.qualifiedAccount());
    GObjectHolder<SecretItem> found;
    found.object = findItem(service.object, attributes);
    if (found.object == nullptr) {
        requireUnlockedDefaultCollection(service.object);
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

} // namespace varek::platform
