#include "control/api/route_rejection.h"

#include <gtest/gtest.h>

#include <string_view>

namespace orvane::control {
namespace {

TEST(RouteRejection, ReplyOfEachKind) {
  struct Case {
    std::string_view name;
    RouteRejection rejection;
    std::string_view detail;
    unsigned status;
    std::string_view body;
  };
  const Case cases[] = {
      {"no route", RouteRejection::NoRoute, "", 405, "HTTP method not allowed"},
      {"content type", RouteRejection::UnsupportedContentType, "", 415,
       "The request's content-type is not supported"},
      {"too large", RouteRejection::BodyTooLarge, "", 413, "Request body is too large"},
      {"read", RouteRejection::BodyReadFailed, "connection reset", 400,
       "Request body read error: connection reset"},
      {"decode", RouteRejection::BodyDecodeFailed, "missing field `path` at line 1 column 2", 400,
       "Request body deserialize error: missing field `path` at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = rejection_reply(c.rejection, c.detail);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.content_type, TEXT_CONTENT_TYPE);
    EXPECT_EQ(reply.body, c.body);
  }
}

}  // namespace
}  // namespace orvane::control
