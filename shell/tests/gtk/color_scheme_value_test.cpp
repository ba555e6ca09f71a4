#include "gtk/desktop_services/color_scheme_value.h"

#include <gtest/gtest.h>

#include <memory>

namespace shell::gtk {
namespace {

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

Variant sunk(GVariant* value) {
  return Variant(g_variant_ref_sink(value));
}

TEST(ColorSchemeValue, PortalReplies) {
  using enum ColorScheme;
  struct Case {
    const char* what;
    Variant value;
    std::optional<ColorScheme> expected;
  };
  Case cases[] = {
      {"ReadOne, dark", sunk(g_variant_new("(v)", g_variant_new_uint32(1))), prefer_dark},
      {"ReadOne, light", sunk(g_variant_new("(v)", g_variant_new_uint32(2))), prefer_light},
      {"ReadOne, none", sunk(g_variant_new("(v)", g_variant_new_uint32(0))), no_preference},
      {"Read wraps once more",
       sunk(g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(1)))), prefer_dark},
      {"signal value", sunk(g_variant_new_variant(g_variant_new_uint32(2))), prefer_light},
      {"bare value", sunk(g_variant_new_uint32(1)), prefer_dark},
      {"unknown number", sunk(g_variant_new("(v)", g_variant_new_uint32(3))), std::nullopt},
      {"signed", sunk(g_variant_new("(v)", g_variant_new_int32(1))), std::nullopt},
      {"text", sunk(g_variant_new("(v)", g_variant_new_string("dark"))), std::nullopt},
      {"two values", sunk(g_variant_new("(uu)", 1u, 1u)), std::nullopt},
      {"wrapped too deep",
       sunk(g_variant_new_variant(g_variant_new_variant(g_variant_new_variant(
           g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(1))))))),
       std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(color_scheme_from_portal(c.value.get()), c.expected) << c.what;
  EXPECT_EQ(color_scheme_from_portal(nullptr), std::nullopt);
}

TEST(ColorSchemeValue, NoPreferenceKeepsWhatTheWindowHad) {
  for (bool initially : {false, true}) {
    EXPECT_TRUE(prefers_dark(ColorScheme::prefer_dark, initially));
    EXPECT_FALSE(prefers_dark(ColorScheme::prefer_light, initially));
    EXPECT_EQ(prefers_dark(ColorScheme::no_preference, initially), initially);
  }
}

}  // namespace
}  // namespace shell::gtk
