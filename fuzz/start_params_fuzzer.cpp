// Fuzzes the reader of the `start` body with arbitrary bytes. Beyond not
// crashing, it checks what a client relies on: a decoded path and argument are
// valid UTF-8 and survive being written back as JSON in either form, and every
// error names a place that lies inside the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "control/startbody/start_params_decoder.h"

namespace {

using orvane::Result;
using orvane::control::decode_start_params;
using orvane::control::StartParams;

[[noreturn]] void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "start_params_fuzzer: %.*s: %.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A JSON string literal of valid UTF-8 text: quotes, backslashes and control
// characters escaped, every other byte as it is.
std::string json_string(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void expect_same(const std::string& body, const StartParams& want) {
  const Result<StartParams> again = decode_start_params(body);
  if (!again) {
    fail("a decoded body written back is rejected", again.error().text);
  }
  if (again->path != want.path || again->arg != want.arg) {
    fail("a decoded body written back decodes differently", body);
  }
}

// "... at line L column C": L and C must name a place from the start of the
// body to just after its last byte.
void expect_place_inside(std::string_view body, const std::string& text) {
  const std::size_t at = text.rfind(" at line ");
  if (at == std::string::npos) {
    fail("an error without a place", text);
  }
  unsigned long line = 0;
  unsigned long column = 0;
  if (std::sscanf(text.c_str() + at, " at line %lu column %lu", &line, &column) != 2 || line == 0) {
    fail("an error with a malformed place", text);
  }
  std::size_t line_start = 0;
  for (unsigned long n = 1; n < line; ++n) {
    const std::size_t feed = body.find('\n', line_start);
    if (feed == std::string_view::npos) {
      fail("an error placed after the last line", text);
    }
    line_start = feed + 1;
  }
  const std::size_t line_end = std::min(body.find('\n', line_start), body.size());
  if (column > line_end - line_start) {
    fail("an error placed after the end of its line", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const Result<StartParams> params = decode_start_params(body);
  if (!params) {
    expect_place_inside(body, params.error().text);
    return 0;
  }
  if (!orvane::is_valid_utf8(params->path) || !orvane::is_valid_utf8(params->arg)) {
    fail("decoded text is not valid UTF-8", body);
  }
  const std::string path = json_string(params->path);
  const std::string arg = json_string(params->arg);
  expect_same("{\"arg\":" + arg + ",\"path\":" + path + "}", params.value());
  expect_same("[" + path + "," + arg + "]", params.value());
  return 0;
}
