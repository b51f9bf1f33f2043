// The login client's reply reader: base64 text (as the service sends it) or
// the decoded bytes, read as a login reply and as a session reply.
#include "Cache/Net/kuLoginMessages.h"
#include "Cache/Net/kuMessageCodec.h"

#include <cstddef>
#include <cstdint>

using namespace ku::ZARN;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    kuLoginKeys keys;
    for (int i = 0; i < 32; ++i)
        keys.sessionKey[i] = uint8_t(i * 7 + 3);
    // A service key with a small public exponent, so kind-3 sections are read too.
    keys.serviceKey.bits = 1024;
    for (size_t i = 0; i < kuRSA_BYTES; ++i)
        keys.serviceKey.modulus[i] = uint8_t(0xC3 ^ i);
    keys.serviceKey.exponent[kuRSA_BYTES - 1] = 3;
    keys.haveServiceKey = true;

    kuMemoryStream s;
    const bool text = data[0] & 1;
    if (text) {
        if (s.fromBase64(reinterpret_cast<const char*>(data + 1), size - 1))
            return 0;
    } else if (s.assign(data + 1, size - 1)) {
        return 0;
    }
    kuLoginReply login;
    decodeLoginReply(keys, s, [&](kuMessageCodec& c) { return codeLoginReply(c, login); });
    s.rewind();
    kuSessionReply session;
    decodeLoginReply(keys, s, [&](kuMessageCodec& c) { return codeSessionReply(c, session); });
    return 0;
}
