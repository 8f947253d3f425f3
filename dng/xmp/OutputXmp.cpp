#include "OutputXmp.h"

#include "RawImageContext.h"

// Placeholder until the packet builder lands: no packet, success.
int BuildOutputXmp(RawImageContext& context, std::string& packet, bool, const std::string&,
                   const std::string&, bool, bool, bool, const std::string&, bool, bool, bool, bool,
                   bool, bool) {
    (void)context;
    packet.clear();
    return 0;
}
