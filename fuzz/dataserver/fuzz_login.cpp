// The login service's readers take what a client posts and sends: the form
// body of a login or session message and the cookie header of a data request.
#include "LoginService.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

dataserver::LoginService& service()
{
    static dataserver::LoginService s(dataserver::generateServiceKey(),
                                      {dataserver::Account{"demo", dataserver::hashPassword("demo")}}, 600,
                                      [] { return int64_t(1000); });
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    service().handle(text);
    service().handle("login=" + text);
    service().check(text);
    dataserver::Bytes out;
    dataserver::base64Decode(text, out);
    return 0;
}
