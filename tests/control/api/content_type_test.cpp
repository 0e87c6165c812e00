/*
 * Runs a table of Content-Type values through is_json_content_type and compares each verdict with
 * the expected one. The accepted rows come first and the refused ones after the blank line; many
 * differ from an accepted value by a byte or two, so a failing row points at one rule. Together
 * they fix an uneven treatment of spaces: padding passes after a parameter value, but not between
 * the subtype and the first ';'.
 */
#include "control/api/content_type.h"

#include <gtest/gtest.h>

#include <string_view>

namespace orvane::control {
namespace {

using namespace std::string_view_literals;

struct Case {
  // The view carries its own length, which the NUL row relies on: without its sv suffix the view
  // would end before the NUL and equal "application/json", an accepted value.
  std::string_view name, input;
  bool want;
};

TEST(ContentType, JsonMediaTypes) {
  // The suffix rows cut at the last '+': "json+x" leaves "json" and passes, while "json+x+y"
  // leaves "json+x" and "vnd.x+json" leaves "vnd.x", so both fail.
  const Case cases[] = {
      {"plain", "application/json", true},
      {"letters folded", "Application/JSON", true},
      {"charset", "application/json; charset=utf-8", true},
      {"no space after ';'", "application/json;charset=utf-8", true},
      {"tab before a name", "application/json;\tcharset=utf-8", true},
      {"quoted value with escape", R"(application/json; a="x; \"y\""; b=2)", true},
      {"padding after a value", "application/json; charset=utf-8 ; b=2 ", true},
      {"empty parameters", "application/json;; charset=utf-8;", true},
      {"suffix cut off", "application/json+x", true},
      {"empty suffix", "application/json+", true},

      {"empty", "", false},
      {"text", "text/plain", false},
      {"wildcard", "*/*", false},
      {"subtype wildcard", "application/*", false},
      {"form", "application/x-www-form-urlencoded", false},
      {"json as suffix", "application/vnd.x+json", false},
      {"cut at the last '+'", "application/json+x+y", false},
      {"no subtype", "application", false},
      {"empty subtype", "application/", false},
      {"empty type", "/json", false},
      {"second slash", "application/json/x", false},
      {"space before ';'", "application/json ; charset=utf-8", false},
      {"trailing space", "application/json ", false},
      {"leading space", " application/json", false},
      {"space in the type", "application /json", false},
      {"byte above ASCII", "application/json\x80"sv, false},
      {"control byte in a parameter", "application/json; a=\x01"sv, false},
      {"NUL", "application/json\0"sv, false},
      {"name without value", "application/json; charset", false},
      {"empty value", "application/json; charset=", false},
      {"space before '='", "application/json; charset =utf-8", false},
      {"space after '='", "application/json; charset= utf-8", false},
      {"space inside a value", "application/json; charset=utf 8", false},
      {"unterminated quote", "application/json; charset=\"utf-8", false},
      {"quote escaping the end", R"(application/json; charset="utf-8\")", false},
      {"text after a quoted value", R"(application/json; a="x"y)", false},
  };
  for (const Case& c : cases) {
    // Several inputs hold unprintable bytes or differ only by a space, so the row's name is what
    // identifies a failure.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_json_content_type(c.input), c.want) << c.input;
  }
}

}  // namespace
}  // namespace orvane::control
