// The `start` body as a client sends it: the content-type check, a few JSON
// decoding errors with their exact texts (the full table of the decoder is a
// unit test), and the body size limit.
#include <gtest/gtest.h>

#include <optional>

#include "service/service_test.h"
#include "test_text.h"

namespace orvane::e2e {
namespace {

constexpr std::string_view UNSUPPORTED = "The request's content-type is not supported";
// Stands before the decoder's own description in the 400 replies, so the cases spell out only the
// rest.
constexpr std::string_view DECODE_ERROR = "Request body deserialize error: ";

struct BodyCase {
  std::string_view name;
  std::optional<std::string_view> content_type;
  // Owned, unlike the name: bodies often come from start_body as temporaries, which a view would
  // outlive.
  std::string body;
  int status;
  std::string reply;
  // Last and defaulted, so that the helpers below can leave it out; only the case with an extra
  // path segment sets it.
  std::string_view target = "/start";
};

// The body decodes but names a core that does not exist, so a 200 with the missing-core text shows
// that decoding passed, without a launch.
BodyCase accepted(std::string_view name, std::optional<std::string_view> content_type,
                  std::string body = start_body(MISSING_CORE, "x")) {
  return BodyCase{name, content_type, std::move(body), 200, missing_core_reply()};
}

// The body itself is valid, so only the content type can cause the 415.
BodyCase unsupported(std::string_view name, std::string_view content_type) {
  return BodyCase{name, content_type, start_body(MISSING_CORE, "x"), 415, std::string(UNSUPPORTED)};
}

BodyCase undecodable(std::string_view name, std::string body, std::string_view description) {
  return BodyCase{name, std::nullopt, std::move(body), 400,
                  std::string(DECODE_ERROR) + std::string(description)};
}

Request start_request(const BodyCase& c) {
  Request request = post(std::string(c.target), c.body);
  // An empty optional adds no header at all, which is a different case from a header with an
  // unsupported value.
  if (c.content_type) {
    request.headers.emplace_back("Content-Type", std::string(*c.content_type));
  }
  return request;
}

using StartBodyTest = ServiceTest;

// One service handles every case in turn, so the two checks after the loop cover all the requests
// together.
TEST_P(StartBodyTest, ContentTypeAndDecodingDecideTheReply) {
  const BodyCase cases[] = {
      accepted("no content type", std::nullopt),
      accepted("application/json", "application/json"),
      accepted("letter case ignored", "Application/JSON"),
      accepted("parameters not looked at", "application/json; charset=utf-8"),
      accepted("suffix after plus not compared", "application/json+x"),
      accepted("array form", std::nullopt, R"(["missing.sh","x"])"),
      accepted("other members ignored", std::nullopt,
               R"({"Path":"sleeper.sh","path":"missing.sh","extra":[1,{"k":null}],"arg":""})"),
      accepted("escaped member name", std::nullopt, R"({"p\u0061th":"missing.sh","arg":""})"),
      {"segments after start", std::nullopt, start_body(MISSING_CORE, ""), 200,
       missing_core_reply(), "/start/x"},
      unsupported("text/plain", "text/plain"),
      unsupported("wildcard", "*/*"),
      unsupported("form", "application/x-www-form-urlencoded"),
      unsupported("vendor type with json suffix", "application/vnd.x+json"),
      unsupported("space before parameters", "application/json ; charset=utf-8"),
      undecodable("empty body", "", "EOF while parsing a value at line 1 column 0"),
      undecodable("empty object", "{}", "missing field `path` at line 1 column 2"),
      undecodable("no arg", R"({"path":"a"})", "missing field `arg` at line 1 column 12"),
      undecodable("empty array", "[]",
                  "invalid length 0, expected struct StartParams with 2 elements at line 1 "
                  "column 2"),
      undecodable("number for path", R"({"path":1})",
                  "invalid type: integer `1`, expected a string at line 1 column 9"),
      undecodable("null for arg", R"({"path":"a","arg":null})",
                  "invalid type: null, expected a string at line 1 column 22"),
      undecodable("list for arg", R"({"path":"a","arg":["x"]})",
                  "invalid type: sequence, expected a string at line 1 column 18"),
      undecodable("string document", R"("abc")",
                  R"(invalid type: string "abc", expected struct StartParams at line 1 column 5)"),
      undecodable("duplicate path", R"({"path":"a","path":"b","arg":""})",
                  "duplicate field `path` at line 1 column 18"),
      undecodable("trailing characters", R"(["a","b"] x)",
                  "trailing characters at line 1 column 11"),
      undecodable("place counts lines", "{\n  \"path\": \"a\"\n}",
                  "missing field `arg` at line 3 column 1"),
  };
  for (const BodyCase& c : cases) {
    // Names the case in any failure below; the EXPECT checks let the remaining cases run after one
    // fails.
    SCOPED_TRACE(c.name);
    Response response = send(start_request(c));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.reply);
    // A missing header becomes "(none)", so the comparison fails with a readable value. Refusals
    // must carry the same type as accepted starts.
    EXPECT_EQ(response.header("content-type").value_or("(none)"), "text/plain; charset=utf-8");
  }
  // No body reached a launch, and a rejected body never touches the log.
  EXPECT_TRUE(service().all_children().empty());
  EXPECT_EQ(logs(), "");
}

// The limit is inclusive: 65536 bytes are still decoded and answered with 200, while 65537 get a
// 413.
TEST_P(StartBodyTest, BodiesOver64KiBAreRefused) {
  constexpr size_t LIMIT = 64 * 1024;
  struct Case {
    std::string_view name;
    size_t size;
    int status;
    std::string reply;
  } cases[] = {
      {"exactly 64 KiB", LIMIT, 200, missing_core_reply()},
      {"one byte more", LIMIT + 1, 413, "Request body is too large"},
      {"far more", 4 * LIMIT, 413, "Request body is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Spaces bring this short document to the exact size, so the cases differ only in length.
    std::string body = start_body(MISSING_CORE, "");
    body.resize(c.size, ' ');  // JSON allows whitespace after the document
    Response response = send(post("/start", body));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.reply);
  }
}

// Runs both tests once per protocol, each run with its own service from SetUp.
INSTANTIATE_TEST_SUITE_P(AllProtocols, StartBodyTest, ::testing::ValuesIn(ALL_PROTOCOLS),
                         protocol_param_name);

}  // namespace
}  // namespace orvane::e2e
