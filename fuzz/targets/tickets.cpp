// The support tickets: the list (a plain list or a paginated object) and a
// created ticket. Every kept ticket has a status and a display text.
#include "support/fuzz_target.h"

#include "core/http.h"
#include "tickets/tickets_service.h"

QUELTA_FUZZ_TARGET(tickets) {
    const QByteArray body = fuzz::bytes(data, size);
    bool ok = false;
    const QList<Ticket> list = TicketsService::parseList(body, &ok);
    QUELTA_FUZZ_CHECK(ok || list.isEmpty(), QString());
    for (const Ticket &t : list) {
        (void)TicketsService::statusColor(t.status);
        if (t.createdAt) QUELTA_FUZZ_CHECK(t.createdAt->isValid(), QString());
    }
    const auto doc = json::tryParse(body);
    if (doc && doc->isObject()) (void)Ticket::fromJson(doc->toObject());
    return 0;
}
