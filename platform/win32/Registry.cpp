/*
 * Keeps registry keys and values in one text file per hive and works on a fresh copy of it in each
 * call that needs stored data. Such a call takes a StoreLock, loads the whole hive into a local
 * Store, looks its key up by path and, after a change, writes the whole Store back before the lock
 * is released. No contents are cached between calls, so a change by another process is seen by the
 * next call. A handle is only a hive number, a path and access bits, and the key is searched for
 * again at each use.
 */
#include "Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win32 {

// Holds no pointer into a Store, because a Store lives only as long as one call. The two root
// handles are static objects; root marks them so that RegCloseKey does not delete them.
struct RegistryKey {
    int hive;          // 0 current user, 1 local machine
    std::string path;  // backslash-separated, no leading or trailing separator
    REGSAM access;
    bool root;
};

namespace {

RegistryKey gCurrentUser{0, "", KEY_READ | KEY_WRITE, true};
RegistryKey gLocalMachine{1, "", KEY_READ | KEY_WRITE, true};

const char* const kHiveFile[2] = {"HKEY_CURRENT_USER.reg", "HKEY_LOCAL_MACHINE.reg"};
const char kHeader[] = "solvane-registry 1";

std::mutex gStoreMutex;

struct Value {
    std::string name;
    DWORD type;
    std::string data;
};

struct Key {
    std::string path;
    std::vector<Value> values;
};

struct Store {
    std::vector<Key> keys;
};

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Names match without regard to ASCII case, whatever the locale; other bytes must be equal. An
// existing key or value keeps the spelling it was first stored with.
bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Both separators are accepted; empty components are dropped.
std::string normalisePath(const char* text)
{
    std::string out;
    if (!text)
        return out;
    std::string part;
    for (const char* p = text;; ++p) {
        // The terminating zero ends a component too, so the last one is added before the loop
        // stops: "/Software//Kit/" becomes "Software\Kit".
        if (*p == '\\' || *p == '/' || *p == 0) {
            if (!part.empty()) {
                if (!out.empty())
                    out += '\\';
                out += part;
                part.clear();
            }
            if (*p == 0)
                break;
        } else {
            part += *p;
        }
    }
    return out;
}

std::string joinPath(const std::string& a, const std::string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + '\\' + b;
}

// Hex keeps spaces, line ends and zero bytes out of the line format: "AZ" becomes "415a". Empty
// text is written as "-", so a field is never blank and the spaces between fields can be relied
// on.
std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    if (bytes.empty())
        return "-";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// When this returns false, out may hold the bytes decoded so far; loadStore then drops the record.
bool fromHex(const std::string& hex, std::string& out)
{
    out.clear();
    if (hex == "-")
        return true;
    if (hex.size() % 2)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += char(hi * 16 + lo);
    }
    return true;
}

std::string configHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative path is ignored. The fallbacks are HOME, then the password database, then /tmp.
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) {
        struct passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + "/.config";
}

// Creates one level after another: "/a/b" tries "/a", then "/a/b". EEXIST is also reported when a
// plain file has the name, so the final stat checks that the result is a folder.
bool makeFolders(const std::string& path)
{
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string storeFile(int hive)
{
    return registryStoreFolder() + "/" + kHiveFile[hive];
}

// Unreadable or malformed lines are skipped: a damaged store loses only what
// it cannot read.
void loadStore(int hive, Store& store)
{
    store.keys.clear();
    FILE* f = std::fopen(storeFile(hive).c_str(), "rb");
    if (!f)
        return;
    std::string line;
    bool headerSeen = false;
    int c;
    auto handleLine = [&](const std::string& l) {
        // Only the first line can be the header. If it is something else it is still read as a
        // record, so a file without a header loads.
        if (!headerSeen) {
            headerSeen = true;
            if (l == kHeader)
                return;
        }
        if (l.size() > 2 && l[0] == 'K' && l[1] == ' ') {
            std::string path;
            if (fromHex(l.substr(2), path))
                store.keys.push_back(Key{normalisePath(path.c_str()), {}});
        } else if (l.size() > 2 && l[0] == 'V' && l[1] == ' ' && !store.keys.empty()) {
            // In "V 1 6162 00" a is 3 and b is 8, which gives type 1, the name "ab" and one zero
            // byte of data.
            size_t a = l.find(' ', 2);
            size_t b = a == std::string::npos ? a : l.find(' ', a + 1);
            if (b == std::string::npos)
                return;
            char* end = nullptr;
            unsigned long type = std::strtoul(l.substr(2, a - 2).c_str(), &end, 10);
            Value v;
            v.type = DWORD(type);
            if (fromHex(l.substr(a + 1, b - a - 1), v.name) && fromHex(l.substr(b + 1), v.data) &&
                v.data.size() <= kMaxRegistryValueSize)
                store.keys.back().values.push_back(std::move(v));
        }
    };
    // Bytes beyond 4 MiB in a line are dropped, which bounds the memory a damaged file can take.
    // The largest value needs 2 MiB as hex, so it fits with room for its name.
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            handleLine(line);
            line.clear();
        } else if (line.size() < 4 * kMaxRegistryValueSize) {
            line += char(c);
        }
    }
    // A last line without a line end still counts.
    if (!line.empty())
        handleLine(line);
    std::fclose(f);
}

// write may take fewer bytes than asked, so the loop goes on from done; an interrupted call is
// repeated.
bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Temporary file, fsync, rename: the old store stays until the new one is whole.
bool saveStore(int hive, const Store& store)
{
    std::string folder = registryStoreFolder();
    if (!makeFolders(folder))
        return false;
    std::string text = std::string(kHeader) + "\n";
    // The order carries meaning: loadStore gives a value line to the key read last, so each key
    // comes directly before its values.
    for (const Key& k : store.keys) {
        text += "K " + toHex(k.path) + "\n";
        for (const Value& v : k.values)
            text += "V " + std::to_string(v.type) + " " + toHex(v.name) + " " + toHex(v.data) + "\n";
    }
    std::string target = storeFile(hive);
    // The process id keeps two processes from writing the same temporary file; threads are kept
    // apart by gStoreMutex. It lies beside the target because rename works only within one file
    // system.
    std::string temp = target + ".tmp." + std::to_string(getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    // The descriptor is closed even after a failed write, and an error from close also counts as a
    // failed save.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. A failure here is not reported, since
    // the new store is already in place.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Serialises changes of several processes on one store.
class StoreLock {
public:
    explicit StoreLock(bool write) : guard_(gStoreMutex)
    {
        // Readers need only the mutex: the store file is replaced by rename, so they open either
        // the whole old file or the whole new one. Writers also take the file lock, because
        // another process saving between their load and their save would have its change
        // overwritten.
        if (!write)
            return;
        std::string folder = registryStoreFolder();
        if (makeFolders(folder)) {
            // The lock sits on a file of its own. The store file is replaced at each save, and a
            // lock on the old file would not hold back a process that opens the new one.
            fd_ = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ >= 0)
                ::flock(fd_, LOCK_EX);
        }
    }
    ~StoreLock()
    {
        // The file lock goes first; guard_ releases the mutex after this body has run.
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

// The pointer leads into store.keys and is invalid once a key is added there.
Key* findKey(Store& store, const std::string& path)
{
    for (Key& k : store.keys)
        if (sameName(k.path, path))
            return &k;
    return nullptr;
}

Value* findValue(Key& key, const std::string& name)
{
    for (Value& v : key.values)
        if (sameName(v.name, name))
            return &v;
    return nullptr;
}

bool validKey(HKEY key)
{
    return key != nullptr;
}

}  // namespace

HKEY hkeyCurrentUser()
{
    return &gCurrentUser;
}

HKEY hkeyLocalMachine()
{
    return &gLocalMachine;
}

std::string registryStoreFolder()
{
    return configHome() + "/solvane/registry";
}

// The path is taken relative to root, which may be any open handle. An empty path means the hive
// itself and succeeds without a look at the file. The new handle keeps the access bits for
// RegSetValueExA to test, and the caller gives it back with RegCloseKey.
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD, REGSAM access, HKEY* result)
{
    if (!validKey(root) || !result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string path = joinPath(root->path, normalisePath(subKey));
    if (!path.empty()) {
        StoreLock lock(false);
        Store store;
        loadStore(root->hive, store);
        if (!findKey(store, path))
            return ERROR_FILE_NOT_FOUND;
    }
    *result = new RegistryKey{root->hive, path, access, false};
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY root, const char* subKey, DWORD, const char*, DWORD, REGSAM access, void*,
                     HKEY* result, DWORD* disposition)
{
    if (!validKey(root) || !result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string path = joinPath(root->path, normalisePath(subKey));
    bool created = false;
    if (!path.empty()) {
        StoreLock lock(true);
        Store store;
        loadStore(root->hive, store);
        // Every parent exists as a key of its own, so enumeration finds it.
        size_t pos = 0;
        // For "A\B\C" this checks "A", "A\B" and "A\B\C". On the last round next is npos, so
        // substr takes the whole path.
        while (true) {
            size_t next = path.find('\\', pos);
            std::string partial = path.substr(0, next);
            if (!findKey(store, partial)) {
                store.keys.push_back(Key{partial, {}});
                created = true;
            }
            if (next == std::string::npos)
                break;
            pos = next + 1;
        }
        // Opening a key that already exists writes nothing. After a failed save *result stays
        // null.
        if (created && !saveStore(root->hive, store))
            return ERROR_WRITE_FAULT;
    }
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = new RegistryKey{root->hive, path, access, false};
    return ERROR_SUCCESS;
}

// Closing a root handle does nothing, so it stays usable; any other handle is gone afterwards.
LONG RegCloseKey(HKEY key)
{
    if (!validKey(key))
        return ERROR_INVALID_HANDLE;
    if (!key->root)
        delete key;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    if (!validKey(key))
        return ERROR_INVALID_HANDLE;
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    StoreLock lock(false);
    Store store;
    loadStore(key->hive, store);
    Key* k = findKey(store, key->path);
    // A null name means the unnamed value, stored under the empty name.
    Value* v = k ? findValue(*k, name ? name : "") : nullptr;
    if (!v)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = v->type;
    DWORD needed = DWORD(v->data.size());
    if (data) {
        // The type has already been returned here. The lock is not held between a call that asks
        // for the size and the one that fetches the data, so the value may have grown and a caller
        // must be ready for this result both times.
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, v->data.data(), needed);
    }
    if (size)
        *size = needed;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    if (!validKey(key))
        return ERROR_INVALID_HANDLE;
    if ((!data && size) || size > kMaxRegistryValueSize)
        return ERROR_INVALID_PARAMETER;
    // KEY_WRITE (0x20006) contains the bit 0x0002 and passes; KEY_READ (0x20019) does not.
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    StoreLock lock(true);
    Store store;
    loadStore(key->hive, store);
    Key* k = findKey(store, key->path);
    // The handle's key may have no record: a root has none until a value is set on it, and its
    // empty path is then saved as "K -".
    if (!k) {
        store.keys.push_back(Key{key->path, {}});
        k = &store.keys.back();
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    if (Value* v = findValue(*k, name ? name : "")) {
        v->type = type;
        v->data = std::move(text);
    } else {
        k->values.push_back(Value{name ? name : "", type, std::move(text)});
    }
    return saveStore(key->hive, store) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

LONG RegDeleteValueA(HKEY key, const char* name)
{
    if (!validKey(key))
        return ERROR_INVALID_HANDLE;
    StoreLock lock(true);
    Store store;
    loadStore(key->hive, store);
    Key* k = findKey(store, key->path);
    if (!k)
        return ERROR_FILE_NOT_FOUND;
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
        if (sameName(it->name, name ? name : "")) {
            k->values.erase(it);
            // Returning at once matters, as erase has made the iterator invalid.
            return saveStore(key->hive, store) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

namespace {

// The size includes the terminating zero on entry but not on return: "abc" needs 4 and reports 3.
// If the buffer is too small, neither the buffer nor the size is changed.
LONG copyName(const std::string& text, char* name, DWORD* nameSize)
{
    if (!name || !nameSize)
        return ERROR_INVALID_PARAMETER;
    if (text.size() + 1 > *nameSize)
        return ERROR_MORE_DATA;
    std::memcpy(name, text.c_str(), text.size() + 1);
    *nameSize = DWORD(text.size());
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize)
{
    if (!validKey(key))
        return ERROR_INVALID_HANDLE;
    StoreLock lock(false);
    Store store;
    loadStore(key->hive, store);
    // The trailing separator keeps "AB\C" from passing as a sub-key of "A". Under a root the
    // prefix is empty and every path matches.
    std::string prefix = key->path.empty() ? "" : key->path + '\\';
    DWORD n = 0;
    for (const Key& k : store.keys) {
        if (k.path.size() <= prefix.size() || !sameName(k.path.substr(0, prefix.size()), prefix))
            continue;
        std::string rest = k.path.substr(prefix.size());
        // Only direct children count: below "A", "A\B" is listed and "A\B\C" is not.
        if (rest.find('\\') != std::string::npos)
            continue;
        // The index counts matching keys in file order. New keys go to the end, so adding one does
        // not shift the earlier indexes.
        if (n++ == index)
            return copyName(rest, name, nameSize);
    }
    return ERROR_NO_MORE_ITEMS;
}

LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize)
{
    if (!validKey(key))
        return ERROR_INVALID_HANDLE;
    StoreLock lock(false);
    Store store;
    loadStore(key->hive, store);
    Key* k = findKey(store, key->path);
    // A key without a record ends the enumeration like one without values, so a caller's loop just
    // stops.
    if (!k || index >= k->values.size())
        return ERROR_NO_MORE_ITEMS;
    return copyName(k->values[index].name, name, nameSize);
}

}  // namespace win32
