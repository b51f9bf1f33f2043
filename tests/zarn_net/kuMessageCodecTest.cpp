// The message codec: sections and their limits, base64, the login messages
// read by the data service's own decoder and its replies read here.
#include "Cache/Net/kuLoginMessages.h"
#include "Cache/Net/kuMessageCodec.h"
#include "transport/UrlFormat.h"

#include "LoginService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ku::ZARN;

namespace {

// A fixed pattern in place of a random key, so results repeat from run to run. The values wrap at
// 256: i = 7 gives 260, stored as 4.
kuLoginKeys keysWithSession()
{
    kuLoginKeys k;
    for (int i = 0; i < 32; ++i)
        k.sessionKey[i] = uint8_t(i * 37 + 1);
    return k;
}

std::vector<uint8_t> bytesOf(const kuMemoryStream& s) { return {s.data(), s.data() + s.size()}; }

} // namespace

// Fixes the exact bytes on the wire, then reads them back. Fields written without beginSection go
// into a plain section that the codec opens by itself.
TEST(kuMessageCodecTest, PlainFieldsRoundTripInNetworkOrder)
{
    kuMemoryStream s;
    kuMessageCodec enc(s);
    uint8_t a = 0xAB;
    uint16_t b = 0x1234;
    uint32_t c = 0xDEADBEEF;
    uint64_t d = 0x0102030405060708ull;
    std::string text = "hello", empty;
    ASSERT_EQ(enc.u8(a), 0);
    ASSERT_EQ(enc.u16(b), 0);
    ASSERT_EQ(enc.u32(c), 0);
    ASSERT_EQ(enc.u64(d), 0);
    ASSERT_EQ(enc.string(text, 100), 0);
    ASSERT_EQ(enc.string(empty, 100), 0);
    ASSERT_EQ(enc.endSection(), 0);
    // The first eight bytes are the section's: four zero bytes, kind 1 as u16, and length 24 as
    // u16. The length is 1 + 2 + 4 + 8 for the integers, 2 + 5 for "hello" and 2 for the empty
    // string, whose length prefix is still written.
    const std::vector<uint8_t> want = {0, 0, 0, 0, 0, 1, 0, 24, 0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4,
                                       5, 6, 7, 8, 0,    5,    'h',  'e',  'l',  'l',  'o',  0,    0};
    EXPECT_EQ(bytesOf(s), want);

    s.rewind();
    kuMessageCodec dec(s);
    // Both directions go through the same field calls, and the mode decides whether a call reads
    // or writes its argument. It is set before the first field.
    dec.setMode(kuMessageCodec::kDecode);
    uint8_t a2 = 0;
    uint16_t b2 = 0;
    uint32_t c2 = 0;
    uint64_t d2 = 0;
    // Starts with text in it, to show that decoding an empty string clears the old value.
    std::string t2, e2 = "junk";
    ASSERT_EQ(dec.u8(a2), 0);
    ASSERT_EQ(dec.u16(b2), 0);
    ASSERT_EQ(dec.u32(c2), 0);
    ASSERT_EQ(dec.u64(d2), 0);
    ASSERT_EQ(dec.string(t2, 100), 0);
    ASSERT_EQ(dec.string(e2, 100), 0);
    EXPECT_EQ(a2, a);
    EXPECT_EQ(b2, b);
    EXPECT_EQ(c2, c);
    EXPECT_EQ(d2, d);
    EXPECT_EQ(t2, "hello");
    EXPECT_EQ(e2, "");
    EXPECT_STREQ(e2.c_str(), "");
    uint8_t more;
    EXPECT_EQ(dec.u8(more), kuCODEC_END) << "nothing after the last section";
}

// Covers both ends of a section's size for plain, RSA and keyed sections, then the layout,
// checksum and length field of a keyed one.
TEST(kuMessageCodecTest, SectionLimits)
{
    kuLoginKeys keys = keysWithSession();
    // A throwaway RSA key is enough for the size limits of kind 3.
    keys.serviceKey.bits = 1024;
    // This section is only written here, so the modulus need not come from real primes. The
    // exponent is stored with its high byte first, so index 127 is the low byte and the value is
    // 3.
    std::memset(keys.serviceKey.modulus, 0xC5, sizeof keys.serviceKey.modulus);
    keys.serviceKey.exponent[127] = 3;
    keys.haveServiceKey = true;

    struct Case {
        const char* what;
        uint16_t kind;
        // Bytes of data, without what the codec adds. In the keyed case 65532 bytes and the 4-byte
        // checksum make 65536, one more than the u16 length can hold.
        size_t bytes;
        int result;
    } cases[] = {
        {"115 bytes fill an RSA section", 3, 115, 0},
        {"a 116th byte does not fit", 3, 116, kuCODEC_END},
        {"a plain section holds 65535 bytes", 1, 65535, 0},
        {"a plain section refuses the 65536th", 1, 65536, kuCODEC_FORMAT},
        {"a keyed section refuses more than 65535 bytes", 5, 65532, kuCODEC_FORMAT},
        {"an unknown kind", 7, 1, kuCODEC_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        kuMemoryStream s;
        kuMessageCodec enc(s, loginChooser, &keys);
        // An unknown kind already fails here, and r keeps that result; the other limits show up
        // when the bytes are added.
        int r = enc.beginSection(c.kind, 0);
        std::vector<uint8_t> data(c.bytes, 0x5A);
        if (r == 0)
            r = enc.fixedBytes(data.data(), data.size());
        EXPECT_EQ(r, c.result) << c.what;
    }

    // A keyed section of 13 bytes (4 checksum, 9 data) is written as u16 13
    // and 16 enciphered bytes.
    kuMemoryStream s;
    kuMessageCodec enc(s, loginChooser, &keys);
    ASSERT_EQ(enc.beginSection(5, 0), 0);
    uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(enc.fixedBytes(nine, 9), 0);
    ASSERT_EQ(enc.endSection(), 0);
    // Six bytes of section header, the u16 length, and 13 bytes padded to 16.
    ASSERT_EQ(s.size(), 6u + 2u + 16u);
    EXPECT_EQ(s.data()[6], 0);
    // The length counts the 13 bytes before padding, which is how a reader knows where the data
    // ends. The tenth read below therefore fails and does not return a padding byte.
    EXPECT_EQ(s.data()[7], 13);

    // Reading it back gives the nine bytes, and one more read fails.
    s.rewind();
    kuMessageCodec dec(s, loginChooser, &keys);
    dec.setMode(kuMessageCodec::kDecode);
    uint8_t back[9] = {};
    ASSERT_EQ(dec.fixedBytes(back, 9), 0);
    EXPECT_EQ(std::memcmp(back, nine, 9), 0);
    uint8_t extra;
    EXPECT_EQ(dec.u8(extra), kuCODEC_END);

    // One flipped ciphertext bit breaks the checksum.
    std::vector<uint8_t> spoilt = bytesOf(s);
    // The ciphertext starts at index 8, so this changes its third byte. The checksum covers the
    // section as a whole, and the very first read already fails.
    spoilt[10] ^= 0x01;
    kuMemoryStream s2;
    ASSERT_EQ(s2.assign(spoilt.data(), spoilt.size()), 0);
    kuMessageCodec dec2(s2, loginChooser, &keys);
    dec2.setMode(kuMessageCodec::kDecode);
    EXPECT_EQ(dec2.fixedBytes(back, 9), kuCODEC_FORMAT);

    // Length fields outside 4 to 65528 are refused.
    for (uint16_t len : {0, 3, 65529, 65535}) {
        std::vector<uint8_t> raw = {0, 0, 0, 0, 0, 5, uint8_t(len >> 8), uint8_t(len)};
        // Enough bytes follow for even the largest length, so the refusal comes from the length
        // field and not from a stream that ends too early.
        raw.resize(raw.size() + 65536, 0);
        kuMemoryStream s3;
        ASSERT_EQ(s3.assign(raw.data(), raw.size()), 0);
        kuMessageCodec d3(s3, loginChooser, &keys);
        d3.setMode(kuMessageCodec::kDecode);
        EXPECT_EQ(d3.fixedBytes(back, 1), kuCODEC_FORMAT) << len;
    }
}

TEST(kuMessageCodecTest, FieldLimits)
{
    kuMemoryStream s;
    kuMessageCodec enc(s);
    std::string huge(65536, 'x'), ten(10, 'y');
    // The field would allow 100000 characters, but the u16 length prefix ends at 65535, so 65536
    // is one too many. This has its own error, apart from exceeding the field's maximum.
    EXPECT_EQ(enc.string(huge, 100000), kuCODEC_STRING_TOO_LONG);
    ASSERT_EQ(enc.string(ten, 100), 0);
    ASSERT_EQ(enc.endSection(), 0);
    s.rewind();
    kuMessageCodec dec(s);
    dec.setMode(kuMessageCodec::kDecode);
    std::string out;
    EXPECT_EQ(dec.string(out, 9), kuCODEC_FIELD_TOO_LONG) << "above the field's maximum";

    // Arrays: the count limit and the byte limit.
    kuMemoryStream a;
    kuMessageCodec ea(a);
    std::vector<uint32_t> items(5, 7);
    // One function serves both directions, because the element is passed by reference and the
    // codec's mode decides whether it is read or written.
    auto fn = [](kuMessageCodec& c, uint32_t& v) { return c.u32(v); };
    EXPECT_EQ(ea.array(items, 4, fn), kuCODEC_FORMAT);
    std::vector<uint32_t> many(16384 + 1, 1);
    // 16385 elements of 4 bytes are 65540 bytes, more than a section can hold, although the count
    // is far below the 100000 allowed.
    EXPECT_EQ(ea.array(many, 100000, fn), kuCODEC_ARRAY_TOO_LARGE);
    ASSERT_EQ(ea.array(items, 5, fn), 0);
    ASSERT_EQ(ea.endSection(), 0);
    a.rewind();
    kuMessageCodec da(a);
    da.setMode(kuMessageCodec::kDecode);
    std::vector<uint32_t> got;
    ASSERT_EQ(da.array(got, 5, fn), 0);
    // The first array in the stream is the accepted one, so the two refused calls before it left
    // no count and no elements behind.
    EXPECT_EQ(got, items);

    // Header versions other than 1 and 2.
    for (uint32_t version : {0u, 3u}) {
        kuMemoryStream h;
        kuMessageCodec eh(h);
        uint32_t id = 1;
        // The header is written by hand as plain u32 fields, with the version second, so the check
        // under test is the one made while decoding.
        ASSERT_EQ(eh.u32(id), 0);
        ASSERT_EQ(eh.u32(version), 0);
        ASSERT_EQ(eh.u32(id), 0);
        ASSERT_EQ(eh.endSection(), 0);
        h.rewind();
        kuMessageCodec dh(h);
        dh.setMode(kuMessageCodec::kDecode);
        kuMessageHeader header;
        EXPECT_EQ(codeHeader(dh, header), kuCODEC_FORMAT) << version;
    }

    // The stream's own limit.
    kuMemoryStream big;
    std::vector<uint8_t> block(65536, 1);
    EXPECT_EQ(big.write(block.data(), block.size()), 0);
    EXPECT_EQ(big.write(block.data(), block.size()), 0);
    EXPECT_EQ(big.write(block.data(), 1), kuSTREAM_NO_MEMORY) << "131072 bytes at most";
    // The refused write leaves the size as it was; two blocks of 65536 bytes are exactly the
    // limit.
    EXPECT_EQ(big.size(), 131072u);
}

TEST(kuMessageCodecTest, Base64IsStrict)
{
    // The accepted texts cover no, one and two padding characters. The refused ones have a short
    // last group, data after padding, too much padding, or a space or line end.
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"", true, ""},
        {"Zg==", true, "f"},
        {"Zm8=", true, "fo"},
        {"Zm9v", true, "foo"},
        {"Zm9vYg==", true, "foob"},
        {"Zm9", false, nullptr},
        {"Zg=a", false, nullptr},
        {"Z===", false, nullptr},
        {"Zg==Zm9v", false, nullptr},
        {"Zm 9", false, nullptr},
        {"Zm9v\r\n", false, nullptr},
    };
    for (const Case& c : cases) {
        kuMemoryStream s;
        const int32_t r = s.fromBase64(c.text, std::strlen(c.text));
        EXPECT_EQ(r == 0, c.ok) << c.text;
        if (c.ok && r == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), s.size()), c.bytes) << c.text;
            // Encoding the bytes again must give the same text, which pins down the padding on
            // output too.
            kuMemoryStream t;
            ASSERT_EQ(t.write(c.bytes, std::strlen(c.bytes)), 0);
            EXPECT_EQ(t.toBase64(), c.text);
        } else {
            EXPECT_EQ(r, kuSTREAM_BAD_FORMAT) << c.text;
        }
    }
    std::string id;
    const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xff};
    ASSERT_EQ(formatId(1, mac, 6, id), 0);
    EXPECT_EQ(id, "1:00.1a.2b.c3.d4.ff");
    ASSERT_EQ(formatId(0, nullptr, 0, id), 0);
    EXPECT_EQ(id, "0:");
    // Kind 1 needs at least one byte, kind 0 takes none, and kind 2 is refused.
    EXPECT_EQ(formatId(1, mac, 0, id), -1);
    EXPECT_EQ(formatId(0, mac, 1, id), -1);
    EXPECT_EQ(formatId(2, mac, 1, id), -1);
}

// The key of section kind 256 is made from user name, password and application name, so the stored
// bytes open only for the same three values.
TEST(kuMessageCodecTest, StoredRecordKeyDependsOnTheCredentials)
{
    kuLoginKeys keys;
    std::string alice = "alice", pw = "secret", bob = "bob";
    // The keys hold pointers to these strings, not copies, so the strings must live as long as a
    // codec uses the keys.
    keys.userName = &alice;
    keys.password = &pw;
    keys.appName = "Solvane";
    kuMemoryStream s;
    kuMessageCodec enc(s, loginChooser, &keys);
    kuStoredCachedLogin rec{100, 2, 3, 4, 5, 1};
    ASSERT_EQ(enc.beginSection(256, 1), 0);
    ASSERT_EQ(codeStoredCachedLogin(enc, rec), 0);
    ASSERT_EQ(enc.endSection(), 0);

    struct Case {
        std::string* user;
        std::string* password;
        int result;
    } cases[] = {{&alice, &pw, 0}, {&bob, &pw, kuCODEC_FORMAT}, {nullptr, &pw, kuCODEC_UNSUPPORTED}};
    for (const Case& c : cases) {
        s.rewind();
        kuLoginKeys k2;
        k2.userName = c.user;
        k2.password = c.password;
        k2.appName = "Solvane";
        kuMessageCodec dec(s, loginChooser, &k2);
        dec.setMode(kuMessageCodec::kDecode);
        kuStoredCachedLogin got;
        // Another user's key is a valid key that fails the checksum, hence the format error.
        // Without a user name no key can be made at all, which is reported as unsupported.
        EXPECT_EQ(codeStoredCachedLogin(dec, got), c.result);
        if (c.result == 0) {
            EXPECT_EQ(got.serverTime, 100u);
        }
    }
    std::string emptyPw;
    uint8_t k[32];
    EXPECT_EQ(credentialKey("alice", emptyPw, "Solvane", k), kuCODEC_UNSUPPORTED);
    uint8_t k1[32], k2[32];
    ASSERT_EQ(credentialKey("ab", "c", "Solvane", k1), 0);
    ASSERT_EQ(credentialKey("a", "bc", "Solvane", k2), 0);
    // Both pairs join to "abc". The keys must still differ, so the place where the name ends and
    // the password begins has to count.
    EXPECT_NE(std::memcmp(k1, k2, 32), 0);
}

// The messages against the data service's own decoder and encoder.
class LoginWireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dataserver::PKey key = dataserver::generateServiceKey();
        ASSERT_TRUE(key);
        const auto rec = dataserver::publicKeyRecord(key);
        // The client gets the public half of the key pair. This is done before the pair is moved
        // into the service below, after which the local key no longer holds it.
        ASSERT_TRUE(keys.serviceKey.fromRecord(rec.data(), rec.size()));
        keys.haveServiceKey = true;
        for (int i = 0; i < 32; ++i)
            keys.sessionKey[i] = uint8_t(i * 11 + 5);
        std::vector<dataserver::Account> accounts = {{"demo", dataserver::hashPassword("demo"), 1001}};
        // Sessions last 600 seconds. The clock function reads the fixture's member on each call,
        // so the service sees a change of that member at once.
        service = std::make_unique<dataserver::LoginService>(std::move(key), accounts, 600,
                                                             [this] { return clock; });
    }

    // Encodes one record under the next message id and returns it as a single form field. The
    // base64 text is escaped because its plus signs and padding have a meaning of their own in a
    // form.
    std::string form(const char* field, uint32_t type, const std::function<int(kuMessageCodec&)>& record)
    {
        kuMemoryStream s;
        EXPECT_EQ(encodeLoginMessage(keys, counter++, type, record, s), 0);
        return std::string(field) + "=" + ku::Network::FormatUrlString(s.toBase64(), false);
    }

    // Returns -100 when the body is not base64, which keeps a broken body apart from a reply that
    // the codec refused.
    template <class R> int decode(const std::string& body, R& reply, int (*fn)(kuMessageCodec&, R&))
    {
        kuMemoryStream in;
        if (in.fromBase64(body.data(), body.size()))
            return -100;
        return decodeLoginReply(keys, in, [&](kuMessageCodec& c) { return fn(c, reply); });
    }

    kuLoginKeys keys;
    std::unique_ptr<dataserver::LoginService> service;
    int64_t clock = 1700000000;
    uint32_t counter = 1;
};

TEST_F(LoginWireTest, LoginAndSessionMessagesAreReadByTheService)
{
    struct Case {
        const char* password;
        uint32_t status;
    } cases[] = {{"demo", 0}, {"wrong", 4}};
    // A rejected password still gets HTTP status 200; the refusal, status 4 with a message, is
    // inside the enciphered reply. There is no passport to go on with then, so the loop moves on.
    for (const Case& c : cases) {
        kuLoginRequest req;
        req.userName = "demo";
        req.password = c.password;
        req.language = "en";
        req.applicationId = "Solvane";
        req.version = "0.1";
        req.localAddress = "127.0.0.1";
        req.machineId = "0:";
        const auto reply = service->handle(form("login", kuMSG_LOGIN, [&](kuMessageCodec& k) {
            return codeLoginRequest(k, req);
        }));
        ASSERT_EQ(reply.status, 200) << reply.note;
        kuLoginReply lr;
        ASSERT_EQ(decode(reply.body, lr, codeLoginReply), 0);
        EXPECT_EQ(lr.status, c.status) << c.password;
        if (c.status != 0) {
            EXPECT_FALSE(lr.message.empty());
            continue;
        }
        EXPECT_EQ(lr.accountValue, 1001u);
        EXPECT_EQ(lr.lifetime, 600u);
        EXPECT_EQ(lr.serverTime, uint32_t(clock));
        EXPECT_FALSE(lr.passport.empty());
        EXPECT_EQ(lr.sessionId.size(), 32u);
        EXPECT_EQ(service->check("SessionId=" + lr.sessionId), dataserver::LoginService::Session::Valid);

        kuSessionRequest sr;
        // The passport from the login reply takes the place of name and password, and the service
        // answers with a new session id of the same lifetime.
        sr.passport = lr.passport;
        sr.language = "en";
        const auto r2 = service->handle(form("session", kuMSG_SESSION, [&](kuMessageCodec& k) {
            return codeSessionRequest(k, sr);
        }));
        ASSERT_EQ(r2.status, 200) << r2.note;
        kuSessionReply srep;
        ASSERT_EQ(decode(r2.body, srep, codeSessionReply), 0);
        EXPECT_EQ(srep.status, 0u);
        EXPECT_NE(srep.sessionId, lr.sessionId);
        EXPECT_EQ(srep.lifetime, 600u);
    }
}

TEST_F(LoginWireTest, AReplyOutsideTheSessionKeyIsRefused)
{
    // A reply whose record sits in a plain section, as a forger would send.
    kuMemoryStream s;
    {
        // Made without keys. Header and record are well formed, so the kind of section is the
        // reason for the refusal: the decoder accepts the record from a keyed section alone.
        kuMessageCodec enc(s);
        kuMessageHeader h{1, 1, kuMSG_LOGIN, 1};
        ASSERT_EQ(codeHeader(enc, h), 0);
        ASSERT_EQ(enc.beginSection(1, 0), 0);
        kuLoginReply r;
        r.sessionId = "forged";
        ASSERT_EQ(codeLoginReply(enc, r), 0);
        ASSERT_EQ(enc.endSection(), 0);
    }
    kuLoginReply got;
    EXPECT_EQ(decode(s.toBase64(), got, codeLoginReply), kuCODEC_FORMAT);

    // A reply under another session key fails its checksum.
    kuLoginRequest req;
    req.userName = "demo";
    req.password = "demo";
    const auto reply = service->handle(form("login", kuMSG_LOGIN, [&](kuMessageCodec& k) {
        return codeLoginRequest(k, req);
    }));
    ASSERT_EQ(reply.status, 200);
    // The service has already enciphered its reply under the old key, so changing one bit now
    // makes the two sides disagree.
    keys.sessionKey[3] ^= 0x40;
    EXPECT_EQ(decode(reply.body, got, codeLoginReply), kuCODEC_FORMAT);
}

TEST_F(LoginWireTest, ARecordAboveTheSectionLimitIsNotSent)
{
    kuLoginRequest req;
    // Either string fits its own u16 length prefix, but together they make 70000 bytes, above the
    // section's 65535. The encoder is called directly because form expects it to succeed.
    req.userName = std::string(40000, 'u');
    req.password = std::string(30000, 'p');
    kuMemoryStream s;
    EXPECT_EQ(encodeLoginMessage(keys, 1, kuMSG_LOGIN, [&](kuMessageCodec& k) { return codeLoginRequest(k, req); }, s),
              kuCODEC_FORMAT);
}
