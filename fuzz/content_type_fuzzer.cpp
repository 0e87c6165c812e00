// Fuzzes the content-type rule of the `start` body with arbitrary header
// values. Beyond not crashing, it checks two properties of the rule: the
// letters of a value are compared without regard to case, so changing their
// case never changes the verdict; and only a value of visible ASCII, spaces and
// tabs can pass.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control/api/content_type.h"

namespace {

std::string swap_letter_case(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool is_field_text(std::string_view value) {
  for (const char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const bool json = orvane::control::is_json_content_type(value);
  if (json != orvane::control::is_json_content_type(swap_letter_case(value))) {
    std::fprintf(stderr, "content_type_fuzzer: the verdict depends on letter case\n");
    std::abort();
  }
  if (json && !is_field_text(value)) {
    std::fprintf(stderr, "content_type_fuzzer: a value with control bytes passed\n");
    std::abort();
  }
  return 0;
}
