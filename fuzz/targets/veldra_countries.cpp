// The managed VPN's country list: every kept entry has a code and a name.
#include "support/fuzz_target.h"

#include "veldra/veldra_service.h"

QUELTA_FUZZ_TARGET(veldra_countries) {
    const VeldraCountries list = VeldraService::parseCountries(fuzz::bytes(data, size));
    for (const CountryItem &c : list.countries)
        QUELTA_FUZZ_CHECK(!c.code.isEmpty() && !c.name.isEmpty(), c.code + QLatin1Char('/') + c.name);
    return 0;
}
