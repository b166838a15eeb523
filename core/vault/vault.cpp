#include "core/vault/vault.hpp"

#include <spdlog/spdlog.h>

#include <cstring>
#include <exception>
#include <set>
#include <vector>

#include "core/util/error.hpp"
#include "core/vault/file_lock.hpp"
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

RecordKeys record_keys_of(const Clients& clients) {
    RecordKeys keys;
    for (const auto& [client, records] : clients) {
        std::set<std::string>& listed = keys[client];
        for (const auto& [key, value] : records)
            if (!value.empty()) listed.insert(key);
    }
    return keys;
}

Clients open_file(const fs::path& path, const SecretBytes& file, const LockedBytes& key) {
    try {
        return parse(open_snapshot(file, key));
    } catch (const Error& reason) {
        throw Error("The secret vault " + quoted(path) + " could not be opened: " + reason.what() + ".");
    }
}

}  // namespace

// One change made in memory, kept until a save has sealed it, so that it can
// be applied again on top of a file another process saved in the meantime.
struct Vault::Change {
    enum class Kind { CreateClient, Put, Remove };
    Kind kind;
    std::string client;
    std::string key;
    SecretBytes value;

    void apply_to(Clients& clients) const {
        switch (kind) {
            case Kind::CreateClient:
                // Another process may have created it with records of its own.
                clients.try_emplace(client);
                break;
            case Kind::Put:
                clients[client][key] = value;
                break;
            case Kind::Remove:
                if (auto it = clients.find(client); it != clients.end()) it->second.erase(key);
                break;
        }
    }
};

fs::path lock_file_of(const fs::path& snapshot_path) {
    fs::path lock = snapshot_path;
    lock += ".lock";
    return lock;
}

struct Vault::OpenVault {
    fs::path path;
    LockedBytes key;
    Clients clients;              // guarded by Vault::mutex_
    std::vector<Change> pending;  // guarded by Vault::mutex_: changes not yet sealed, oldest first
    // The digest of the file as this vault last read or wrote it; nothing
    // when there was no file. Guarded by file_mutex.
    std::optional<FileDigest> seen;
    std::mutex file_mutex;  // one reader or writer of this path's file at a time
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

std::shared_ptr<Vault::OpenVault> Vault::find_locked(const fs::path& snapshot_path) const {
    std::lock_guard lock(mutex_);
    return find(snapshot_path);
}

void Vault::initialize(const fs::path& snapshot_path, const LockedBytes& password) {
    auto vault = std::make_shared<OpenVault>();
    vault->path = snapshot_path;
    std::optional<SecretBytes> file = read_whole_file(snapshot_path);
    vault->key = derive_vault_key(password, salt_file_, file ? SaltCreation::Refused : SaltCreation::Allowed);
    if (file) {
        vault->clients = open_file(snapshot_path, *file, vault->key);
        vault->seen = digest_of(*file);
        keep_index_current(snapshot_path, {*vault->seen, record_keys_of(vault->clients)});
    }
    std::lock_guard lock(mutex_);
    vaults_[snapshot_path] = std::move(vault);
}

void Vault::keep_index_current(const fs::path& snapshot_path, const VaultIndex& index) {
    if (read_vault_index(snapshot_path) == index) return;
    try {
        FileLock lock = FileLock::acquire(lock_file_of(snapshot_path));
        // A save by another process since the file was read has written the
        // index of its own file; this one would describe an older file.
        std::optional<SecretBytes> file = read_whole_file(snapshot_path);
        if (!file || digest_of(*file) != index.vault_digest) return;
        write_vault_index(snapshot_path, index);
    } catch (const std::exception& failure) {
        // Without an index, readers open the vault as they always did.
        spdlog::warn("Could not write the vault index: {}", failure.what());
    }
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
    vault->pending.push_back({Change::Kind::CreateClient, client, {}, {}});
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
    Records& records = client_records(vault->clients, snapshot_path, client);
    vault->pending.push_back({Change::Kind::Put, client, key, value});
    records[key] = std::move(value);
}

std::optional<SecretBytes> Vault::remove_store_record(const fs::path& snapshot_path, const std::string& client,
                                                      const std::string& key) {
    std::lock_guard lock(mutex_);
    auto vault = find(snapshot_path);
    Records& records = client_records(vault->clients, snapshot_path, client);
    // Kept even when absent here: another process may have stored it since.
    vault->pending.push_back({Change::Kind::Remove, client, key, {}});
    auto it = records.find(key);
    if (it == records.end()) return std::nullopt;
    SecretBytes removed = std::move(it->second);
    records.erase(it);
    return removed;
}

void Vault::put_and_save(const fs::path& snapshot_path, const std::string& client, const std::string& key,
                         SecretBytes value) {
    Change change{Change::Kind::Put, client, key, std::move(value)};
    seal(snapshot_path, &change);
}

void Vault::remove_and_save(const fs::path& snapshot_path, const std::string& client, const std::string& key) {
    Change change{Change::Kind::Remove, client, key, {}};
    seal(snapshot_path, &change);
}

void Vault::reload_if_changed(OpenVault& vault) {
    std::optional<SecretBytes> file = read_whole_file(vault.path);
    // A file removed behind our back holds nothing to merge with; the next
    // save writes what is in memory.
    if (!file) return;
    FileDigest digest = digest_of(*file);
    if (vault.seen == digest) return;
    Clients fresh = open_file(vault.path, *file, vault.key);
    std::lock_guard lock(mutex_);
    for (const Change& change : vault.pending) change.apply_to(fresh);
    vault.clients = std::move(fresh);
    vault.seen = digest;
}

void Vault::refresh(const fs::path& snapshot_path) {
    std::shared_ptr<OpenVault> vault = find_locked(snapshot_path);
    std::lock_guard file_lock(vault->file_mutex);
    reload_if_changed(*vault);
}

void Vault::save(const fs::path& snapshot_path) {
    seal(snapshot_path, nullptr);
}

void Vault::seal(const fs::path& snapshot_path, const Change* change) {
    std::shared_ptr<OpenVault> vault = find_locked(snapshot_path);
    // Two saves of one path reach the disk in the order they saw the state,
    // so the newest wins; the file lock does the same across processes.
    std::lock_guard file_lock(vault->file_mutex);
    std::error_code error;
    fs::create_directories(snapshot_path.parent_path(), error);  // a failure shows in the lock or the write below
    FileLock lock = FileLock::acquire(lock_file_of(snapshot_path));

    // Everything up to the rename works on a copy: a failure on the way
    // leaves memory as the file last read or written plus the staged
    // changes, and nothing of `change` anywhere.
    std::optional<SecretBytes> current = read_whole_file(snapshot_path);
    std::optional<Clients> fresh;
    if (current && vault->seen != digest_of(*current)) fresh = open_file(snapshot_path, *current, vault->key);
    Clients next;
    size_t sealed_changes = 0;
    {
        std::lock_guard state_lock(mutex_);
        sealed_changes = vault->pending.size();
        if (fresh) {
            next = std::move(*fresh);
            for (const Change& staged : vault->pending) staged.apply_to(next);
        } else {
            next = vault->clients;
        }
    }
    if (change) {
        client_records(next, snapshot_path, change->client);
        change->apply_to(next);
    }

    RecordKeys keys = record_keys_of(next);
    std::vector<uint8_t> file = seal_snapshot(serialise(next), vault->key, work_factor_);
    replace_file_atomically(snapshot_path, file);
    vault->seen = digest_of(file);
    {
        // Changes staged while this seal ran stay pending for their own save,
        // and in memory on top of what was sealed.
        std::lock_guard state_lock(mutex_);
        vault->pending.erase(vault->pending.begin(), vault->pending.begin() + static_cast<long>(sealed_changes));
        for (const Change& staged : vault->pending) staged.apply_to(next);
        vault->clients = std::move(next);
    }
    try {
        write_vault_index(snapshot_path, {*vault->seen, std::move(keys)});
    } catch (const std::exception& failure) {
        // The vault itself is saved; an index out of date is never used.
        spdlog::warn("Could not write the vault index: {}", failure.what());
    }
}

}  // namespace quorvane::vault
