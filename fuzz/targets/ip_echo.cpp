// The IP-echo answer: an address text or nothing, never an empty text.
#include "support/fuzz_target.h"

#include "veldra/veldra_service.h"

QUELTA_FUZZ_TARGET(ip_echo) {
    HttpResponse res;
    res.status = 200;
    res.body = fuzz::bytes(data, size);
    if (const auto ip = VeldraService::readPublicIp(res)) QUELTA_FUZZ_CHECK(!ip->isEmpty(), QString());
    return 0;
}
