#include <gtest/gtest.h>

#include "program.h"

namespace vantrel::testing {
namespace {

// Camera, microphone and location: only the service origin's pages may ask, and the prompts and
// the page's dialogs speak for Vantrel.
TEST(Setup, OnlyTheServiceOriginMayAskForDevicesAndThePromptsSayVantrel) {
  Program program;
  const auto options = program.platform().window_options("main");
  ASSERT_TRUE(options.has_value());
  ASSERT_EQ(options->device_origins.size(), 1u);
  EXPECT_EQ(options->device_origins[0].origin(), "https://app.vantrel.com");
  EXPECT_EQ(options->product_name, "Vantrel");
}

}  // namespace
}  // namespace vantrel::testing
