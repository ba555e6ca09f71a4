// The program built with a setting that is no absolute URL.
#include <gtest/gtest.h>

#include "vantrel/desktop.h"

namespace vantrel {
namespace {

TEST(ServiceOriginDeathTest, AnUnparsableSettingStopsWithItsReason) {
  EXPECT_EQ(built_in_service_origin(), "app.vantrel.com");
  EXPECT_DEATH((void)service_origin(), "^valid VANTREL_DESKTOP_URL: .+\n");
  // The page grant needs the origin; it is left out, not made with a broken pattern.
  const shell::Context context = make_context();
  for (const auto& grant : context.permissions.allowed_commands.at("opener.open_url"))
    for (const auto& pattern : grant.remote_urls)
      EXPECT_EQ(pattern.find("{"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
