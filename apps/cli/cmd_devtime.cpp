#include <cstdio>

#include "commands.h"
#include "platform/devtime.h"

namespace tessomar::cli {

int cmd_devtime(const Args& args) {
  if (args.size() == 2 && args[0] == "--date") {
    platform::LocalDateTime d;
    if (!platform::parse_time_text(args[1], d)) {
      // A well-formed date in range that is still refused is a day the DVR's calendar lacks:
      // it counts 2000 (and 2100) as common years.
      unsigned year = 0, month = 0, day = 0;
      char a = 0, b = 0;
      if (args[1].size() == 19 &&
          std::sscanf(args[1].c_str(), "%4u%c%2u%c%2u", &year, &a, &month, &b, &day) == 5 &&
          year >= 2000 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
          platform::parse_time_text(args[1].substr(0, 8) + "01" + args[1].substr(10), d)) {
        return usage_error("devtime", "bad date \"" + args[1] +
                                          "\": the DVR's calendar has no such day (it counts "
                                          "2000 as a common year)");
      }
      return usage_error("devtime", "bad date \"" + args[1] +
                                        "\" (expected YYYY/MM/DD hh:mm:ss between 2000 and 2099)");
    }
    std::printf("%u\n", platform::seconds_from_date(d));
    return kExitOk;
  }
  if (args.size() == 1 && !args[0].empty() && args[0][0] != '-') {
    const std::string& s = args[0];
    uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9' || v > 0xFFFFFFFFull) {
        v = UINT64_MAX;
        break;
      }
      v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFull) {
      return usage_error("devtime", "bad device time \"" + s +
                                        "\" (expected seconds since 2000-01-01, 0 to 4294967295)");
    }
    std::printf("%s\n", platform::timeText(uint32_t(v)).c_str());
    return kExitOk;
  }
  return usage_error(
      "devtime", "usage: tessomar-cli devtime SECONDS | devtime --date \"YYYY/MM/DD hh:mm:ss\"");
}

}  // namespace tessomar::cli
