/*
 * Keeps decrypted vaults in memory, one per snapshot path, and writes a vault to disk only when
 * save is called. initialize reads the file, derives the key, opens the snapshot and parses it
 * into nested maps; the client and record methods then work on those maps under mutex_. save goes
 * the other way through serialise, seal_snapshot and replace_file_atomically. serialise and parse
 * must agree byte for byte, so a layout change has to touch both. find hands out shared pointers,
 * which lets save go on with a vault after releasing mutex_.
 */
#include "core/vault/vault.hpp"

#include <cstring>

#include "core/util/error.hpp"
#include "core/vault/key_derivation.hpp"
#include "core/vault/secure_file.hpp"

namespace quorvane::vault {
namespace fs = std::filesystem;
namespace {

using Records = std::map<std::string, SecretBytes>;
using Clients = std::map<std::string, Records>;

// The serialised state: "QVST", a format byte (1), then the number of
// clients; per client its name, the number of records, and per record its
// key and value. Numbers are unsigned 32-bit little-endian; names, keys and
// values are a length followed by the bytes.
constexpr char kStateMagic[4] = {'Q', 'V', 'S', 'T'};
constexpr uint8_t kStateFormat = 1;

// Writes the low byte first: 300 becomes 2C 01 00 00. A value over 32 bits is refused, as dropping
// its upper bits would make everything after it unreadable.
void put_number(SecretBytes& out, size_t value) {
    if (value > 0xffffffffu) throw Error("The vault holds too much data to be saved.");
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void put_bytes(SecretBytes& out, const uint8_t* data, size_t size) {
    put_number(out, size);
    out.insert(out.end(), data, data + size);
}

// Maps iterate in key order, so equal contents give equal bytes. A state without clients takes 9
// bytes: 4 of magic, 1 of format and 4 of count.
SecretBytes serialise(const Clients& clients) {
    SecretBytes out(kStateMagic, kStateMagic + sizeof kStateMagic);
    out.push_back(kStateFormat);
    put_number(out, clients.size());
    for (const auto& [name, records] : clients) {
        put_bytes(out, reinterpret_cast<const uint8_t*>(name.data()), name.size());
        put_number(out, records.size());
        for (const auto& [key, value] : records) {
            put_bytes(out, reinterpret_cast<const uint8_t*>(key.data()), key.size());
            put_bytes(out, value.data(), value.size());
        }
    }
    return out;
}

// Reads the state front to back and checks every length against the bytes left before using it. It
// keeps a reference, so the state must outlive the reader.
class StateReader {
public:
    explicit StateReader(const SecretBytes& state) : state_(state) {}
    size_t number() {
        need(4);
        size_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<size_t>(state_[position_++]) << (8 * i);
        return value;
    }
    std::string text() {
        size_t size = number();
        need(size);
        std::string value(reinterpret_cast<const char*>(state_.data() + position_), size);
        position_ += size;
        return value;
    }
    SecretBytes bytes() {
        size_t size = number();
        need(size);
        SecretBytes value(state_.begin() + static_cast<long>(position_),
                          state_.begin() + static_cast<long>(position_ + size));
        position_ += size;
        return value;
    }
    void expect_header() {
        need(sizeof kStateMagic + 1);
        if (std::memcmp(state_.data(), kStateMagic, sizeof kStateMagic) != 0 ||
            state_[sizeof kStateMagic] != kStateFormat)
            throw Error("its content is not a vault state this version can read");
        position_ = sizeof kStateMagic + 1;
    }
    bool at_end() const { return position_ == state_.size(); }

private:
    void need(size_t size) const {
        // position_ never passes the end, so the subtraction cannot wrap; adding size to position_
        // instead could, where size_t has 32 bits.
        if (size > state_.size() - position_) throw Error("its content is truncated");
    }
    const SecretBytes& state_;
    size_t position_ = 0;
};

Clients parse(const SecretBytes& state) {
    StateReader reader(state);
    reader.expect_header();
    Clients clients;
    // Counts come from the file but reserve no memory: one that is too large runs out of bytes and
    // throws.
    for (size_t client_count = reader.number(); client_count > 0; --client_count) {
        std::string name = reader.text();
        Records& records = clients[name];
        if (!records.empty()) throw Error("its content names a client twice");
        for (size_t record_count = reader.number(); record_count > 0; --record_count) {
            // Read into a variable first, so that the key is consumed before the value; the
            // evaluation order of call arguments is not fixed.
            std::string key = reader.text();
            if (!records.emplace(key, reader.bytes()).second) throw Error("its content names a record twice");
        }
    }
    if (!reader.at_end()) throw Error("its content has trailing bytes");
    return clients;
}

std::string quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

}  // namespace

// The key is set in initialize before the vault is shared and not changed afterwards, so save may
// read it without mutex_.
struct Vault::OpenVault {
    fs::path path;
    LockedBytes key;
    Clients clients;        // guarded by Vault::mutex_
    std::mutex save_mutex;  // one save of this path at a time
};

Vault::Vault(fs::path salt_file, int work_factor) : salt_file_(std::move(salt_file)), work_factor_(work_factor) {}

Vault::~Vault() = default;

// The caller must hold mutex_. Paths match as written: "a/./b" and "a/b" are two entries.
std::shared_ptr<Vault::OpenVault> Vault::find(const fs::path& snapshot_path) const {
    auto it = vaults_.find(snapshot_path);
    if (it == vaults_.end())
        throw Error("The secret vault for " + quoted(snapshot_path) + " has not been initialised.");
    return it->second;
}

void Vault::initialize(const fs::path& snapshot_path, const LockedBytes& password) {
    auto vault = std::make_shared<OpenVault>();
    vault->path = snapshot_path;
    std::optional<SecretBytes> file = read_whole_file(snapshot_path);
    // An existing file was sealed with a key from the existing salt. A new salt would give a
    // different key, so creating one is allowed only when there is no file.
    vault->key = derive_vault_key(password, salt_file_, file ? SaltCreation::Refused : SaltCreation::Allowed);
    if (file) {
        try {
            vault->clients = parse(open_snapshot(*file, vault->key));
        } catch (const Error& reason) {
            throw Error("The secret vault " + quoted(snapshot_path) + " could not be opened: " + reason.what() + ".");
        }
    }
    // Locked only now, so reading and key derivation do not block other calls; a throw above
    // leaves any earlier vault for the path in the map.
    std::lock_guard lock(mutex_);
    vaults_[snapshot_path] = std::move(vault);
}

void Vault::load_client(const fs::path& snapshot_path, const std::string& client) {
    std::lock_guard lock(mutex_);
    auto vault = find(snapshot_path);
    // find has already thrown a plain Error for an uninitialised path, so VaultClientMissing means
    // just a missing client.
    if (!vault->clients.count(client))
        throw VaultClientMissing("The secret vault " + quoted(snapshot_path) + " has no client \"" + client + "\".");
}

void Vault::create_client(const fs::path& snapshot_path, const std::string& client) {
    std::lock_guard lock(mutex_);
    auto vault = find(snapshot_path);
    if (!vault->clients.emplace(client, Records{}).second)
        throw Error("The secret vault " + quoted(snapshot_path) + " already has a client \"" + client + "\".");
}

namespace {
// The caller must hold mutex_ for as long as it uses the returned reference, which points into the
// shared map.
Records& client_records(Clients& clients, const fs::path& path, const std::string& client) {
    auto it = clients.find(client);
    if (it == clients.end()) throw Error("The secret vault " + quoted(path) + " has no client \"" + client + "\".");
    return it->second;
}
}  // namespace

std::optional<SecretBytes> Vault::get_store_record(const fs::path& snapshot_path, const std::string& client,
                                                   const std::string& key) {
    std::lock_guard lock(mutex_);
    auto vault = find(snapshot_path);
    Records& records = client_records(vault->clients, snapshot_path, client);
    auto it = records.find(key);
    if (it == records.end()) return std::nullopt;
    return it->second;
}

void Vault::save_store_record(const fs::path& snapshot_path, const std::string& client, const std::string& key,
                              SecretBytes value) {
    std::lock_guard lock(mutex_);
    auto vault = find(snapshot_path);
    client_records(vault->clients, snapshot_path, client)[key] = std::move(value);
}

std::optional<SecretBytes> Vault::remove_store_record(const fs::path& snapshot_path, const std::string& client,
                                                      const std::string& key) {
    std::lock_guard lock(mutex_);
    auto vault = find(snapshot_path);
    Records& records = client_records(vault->clients, snapshot_path, client);
    auto it = records.find(key);
    if (it == records.end()) return std::nullopt;
    SecretBytes removed = std::move(it->second);
    records.erase(it);
    return removed;
}

void Vault::save(const fs::path& snapshot_path) {
    std::shared_ptr<OpenVault> vault;
    {
        // mutex_ is released before save_mutex is taken. Holding it while waiting would deadlock
        // with a save that owns save_mutex and needs mutex_ to read the state.
        std::lock_guard lock(mutex_);
        vault = find(snapshot_path);
    }
    // The state is taken inside the save lock: two saves of one path then
    // reach the disk in the order they saw the state, so the newest wins.
    std::lock_guard save_lock(vault->save_mutex);
    SecretBytes state;
    {
        std::lock_guard lock(mutex_);
        state = serialise(vault->clients);
    }
    // Runs without mutex_, so the slow scrypt step does not hold up record access.
    std::vector<uint8_t> file = seal_snapshot(state, vault->key, work_factor_);
    std::error_code error;
    fs::create_directories(snapshot_path.parent_path(), error);  // a failure shows in the write below
    replace_file_atomically(snapshot_path, file);
}

}  // namespace quorvane::vault
