#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>

#include "platform/diagnostics.h"

namespace tobrel {

// The running instance's public addresses, asked over its D-Bus interface: the IPv4 one (as the
// menu's address line shows it, the last known one included) and the IPv6 one when the last
// cycle found one. Nothing when no instance answers; `why` then says so in one line (without
// the program's name, which the diagnostics put in front).
struct AddressQuery {
    std::vector<std::string> addresses;
    std::string why;  // empty when addresses are there
};
AddressQuery queryAddresses(const QDBusConnection& connection);

// `tobrel --ip`: prints each address on a line of its own and gives 0, or one notice through
// `diagnostics` and 1 when no instance runs or it knows no address yet.
int runPrintAddresses(int argc, char** argv, Diagnostics& diagnostics);

}  // namespace tobrel
