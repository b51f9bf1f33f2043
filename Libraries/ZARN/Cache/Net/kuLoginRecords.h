#pragma once

// The two login records kept between runs: the account record (fixed key) and
// the cached login (a key from the user's credentials). Each is one stored
// value, a codec message without base64, in a file of the user's config
// folder ($XDG_CONFIG_HOME/Solvane/<application>/AData and UData), mode 0600,
// replaced through a temporary file and a rename.
#include "Cache/Net/kuLoginMessages.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ku::ZARN {

constexpr int32_t kuLOGIN_STORE_READ = static_cast<int32_t>(0xC00B000Du);
constexpr int32_t kuLOGIN_STORE_WRITE = static_cast<int32_t>(0xC00B000Eu);
constexpr int32_t kuLOGIN_STORE_TYPE = static_cast<int32_t>(0xC00B000Fu);
constexpr int32_t kuLOGIN_BAD_FORMAT = static_cast<int32_t>(0xC0000001u);

class kuLoginStore {
public:
    enum Slot { kAccount = 0, kCachedLogin = 1 };
    // The value types of a slot file; only binary values are records.
    static constexpr uint32_t kBinary = 3;

    explicit kuLoginStore(const std::u16string& appName);

    // The folder of the two files.
    const std::string& folder() const { return _folder; }
    std::string pathOf(Slot s) const;

    int32_t readSlot(Slot s, std::vector<uint8_t>& out) const;
    int32_t writeSlot(Slot s, const uint8_t* data, size_t size, uint32_t type = kBinary) const;

    // Decodes a stored value: 0, or 0xC0000001 when it does not decode, its
    // header's version is not 1, its type is not the expected one or its
    // record is not in a section of the expected kind.
    static int32_t readRecord(const uint8_t* data, size_t size, uint32_t type, uint16_t kind, kuLoginKeys& keys,
                              const std::function<int(kuMessageCodec&)>& record);
    static int32_t writeRecord(uint32_t type, uint16_t kind, kuLoginKeys& keys,
                               const std::function<int(kuMessageCodec&)>& record, std::vector<uint8_t>& out);

    int32_t readAccount(kuStoredAccount& out) const;
    int32_t writeAccount(const kuStoredAccount& record) const;
    // keys must name the credentials (kind 256).
    int32_t readCachedLogin(kuLoginKeys& keys, kuStoredCachedLogin& out) const;
    int32_t writeCachedLogin(kuLoginKeys& keys, const kuStoredCachedLogin& record) const;

private:
    std::string _folder;
};

} // namespace ku::ZARN
