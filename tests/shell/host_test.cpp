#include "shell/host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessomar::shell {
namespace {

// What a DVR's web page hands the control: the extent and stock values the property map
// persists, around the four properties.
constexpr const char* kDvrPageHead =
    "<html><body><object classid=\"clsid:5C1D7A3E-2B6F-4E8A-9D41-7F03B8E2C6A9\" width=1024 "
    "height=640>\n"
    "<param name=\"_Version\" value=\"65536\">\n"
    "<param name=\"_ExtentX\" value=\"27093\">\n"
    "<param name=\"_ExtentY\" value=\"16933\">\n"
    "<param name=\"_StockProps\" value=\"0\">\n"
    "<param name=\"_cx\" value=\"27093\">\n"
    "<param name=\"_cy\" value=\"16933\">\n";

struct StartupPage {
  const char* what;
  std::string html;
  int put_count;        // successful property puts
  int32_t page_number;  // HTTP_PAGE_number afterwards
  const char* failure;  // the one reported failure, or nullptr
};

TEST(HostStartup, RealisticPagesPutTheFourPropertiesAndIgnoreTheRest) {
  const std::string four =
      "<param name=DVRIP value=10.0.0.7><param name=HTTP_PORT value=8080>"
      "<param name=DVR_UK value=abc><param name=HTTP_PAGE value=2>";
  const StartupPage pages[] = {
      {"extent and stock parameters", std::string(kDvrPageHead) + four + "</object>", 4, 2,
       nullptr},
      {"unknown names in any order",
       "<object><param name=Foo value=1>" + four + "<param name=BackColor value=red></object>", 4,
       2, nullptr},
      {"empty HTTP_PAGE is a failed put, not a failed start",
       std::string(kDvrPageHead) +
           "<param name=DVRIP value=h><param name=HTTP_PORT value=80><param name=DVR_UK "
           "value=k><param name=HTTP_PAGE value=\"\"></object>",
       3, 0, "HTTP_PAGE: '' is not a valid integer value"},
      {"non-integer HTTP_PAGE keeps the earlier number",
       "<object>" + four + "<param name=HTTP_PAGE value=x2></object>", 4, 2,
       "HTTP_PAGE: 'x2' is not a valid integer value"},
  };
  for (const StartupPage& p : pages) {
    SCOPED_TRACE(p.what);
    PageParseResult parsed = parse_page_params(p.html);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ControlProperties props;
    std::vector<std::string> failures = apply_page_params(props, parsed.params);
    EXPECT_EQ(props.property_put_count(), p.put_count);
    EXPECT_EQ(props.http_page_number(), p.page_number);
    if (p.failure == nullptr) {
      EXPECT_TRUE(failures.empty()) << failures.front();
    } else {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures.front(), p.failure);
    }
    EXPECT_FALSE(props.dvrip_text().empty());
  }
}

}  // namespace
}  // namespace tessomar::shell
