#include "control/api/request_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::control {
namespace {

TEST(RequestTarget, TheFormsHttpAllows) {
  struct Case {
    std::string_view method;
    std::string_view target;
    bool wellformed;
  };
  const Case cases[] = {
      {"GET", "/ping", true},
      {"GET", "/ping?x=%C3%A9", true},
      {"GET", "/", true},
      {"GET", "http://127.0.0.1:47890/ping", true},
      {"GET", "http://localhost", true},
      {"GET", "HTTP://localhost/ping", true},
      {"OPTIONS", "*", true},
      {"CONNECT", "localhost:47890", true},
      {"GET", "ping", false},
      {"GET", "ping/x", false},
      {"GET", "", false},
      {"GET", "*", false},
      {"CONNECT", "/ping", false},
      {"CONNECT", "localhost:47890/ping", false},
      {"GET", "://localhost/ping", false},
      {"GET", "1http://localhost/ping", false},
      {"GET", "localhost:47890", false},
      {"GET", "/p\xc3\xa9ng", false},
      {"GET", "/ping\x7f", false},
      {"GET", "/pi ng", false},
      // A fragment is never sent, wherever it would sit.
      {"GET", "/ping#x", false},
      {"GET", "/ping?x#y", false},
      {"GET", "http://127.0.0.1#/ping", false},
      {"GET", "http://127.0.0.1:47890/ping#", false},
      {"OPTIONS", "*#", false},
      // Only the scheme served here.
      {"GET", "https://127.0.0.1:47890/ping", false},
      {"GET", "ftp://127.0.0.1/ping", false},
      {"GET", "HTTP+x.y-z://localhost/ping", false},
      {"GET", "httpx://localhost/ping", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    EXPECT_EQ(is_wellformed_target(c.method, c.target), c.wellformed);
  }
}

// The parts that the screen and the routes read. A "://" or a '/' in the
// query or fragment belongs to neither the authority nor the path.
TEST(RequestTarget, Parts) {
  struct Case {
    std::string_view target;
    std::string_view scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
  };
  const Case cases[] = {
      {"/ping", "", std::nullopt, "/ping"},
      {"/ping/a?x=1", "", std::nullopt, "/ping/a"},
      {"/ping?x=http://evil.example/", "", std::nullopt, "/ping"},
      {"/", "", std::nullopt, "/"},
      {"", "", std::nullopt, ""},
      {"*", "", std::nullopt, "*"},
      {"ping", "", std::nullopt, "ping"},
      {"localhost:47890", "", std::nullopt, "localhost:47890"},
      {"http://127.0.0.1:47890/ping", "http", "127.0.0.1:47890", "/ping"},
      {"HTTP://localhost/ping/x?y", "HTTP", "localhost", "/ping/x"},
      {"http://localhost", "http", "localhost", ""},
      {"http://localhost/", "http", "localhost", "/"},
      {"http://localhost?/ping", "http", "localhost", ""},
      {"http://localhost#/ping", "http", "localhost", ""},
      {"http://localhost//ping", "http", "localhost", "//ping"},
      {"http:///ping", "http", "", "/ping"},
      {"http://localhost@evil.example/ping", "http", "localhost@evil.example", "/ping"},
      {"ftp://evil.example/ping", "ftp", "evil.example", "/ping"},
      // The first "://" after a query is no scheme's end.
      {"http:/x?://evil.example/ping", "", std::nullopt, "http:/x"},
      {"x?http://evil.example/ping", "", std::nullopt, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target));
    const TargetParts parts = parse_target(c.target);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.authority, c.authority);
    EXPECT_EQ(parts.path, c.path);
  }
}

}  // namespace
}  // namespace orvane::control
