#include "control/api/route_rejection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace orvane::control {
namespace {

using Kind = RejectionKind;

// Combines the rejections of the routes in the order they were tried, as the
// route table does.
RouteRejection collect(const std::vector<Rejection>& tried) {
  std::optional<RouteRejection> collected;
  for (const Rejection& r : tried) {
    collected = combine_rejections(RouteRejection::of(r), collected ? &*collected : nullptr);
  }
  return *collected;
}

TEST(RouteRejection, ReplyOfEachKind) {
  struct Case {
    std::string_view name;
    Rejection rejection;
    unsigned status;
    std::string_view body;
  };
  const Case cases[] = {
      {"method", {Kind::MethodMismatch, ""}, 405, "HTTP method not allowed"},
      {"content type",
       {Kind::UnsupportedContentType, ""},
       415,
       "The request's content-type is not supported"},
      {"too large", {Kind::BodyTooLarge, ""}, 413, "Request body is too large"},
      {"read",
       {Kind::BodyReadFailed, "connection reset"},
       400,
       "Request body read error: connection reset"},
      {"decode",
       {Kind::BodyDecodeFailed, "missing field `path` at line 1 column 2"},
       400,
       "Request body deserialize error: missing field `path` at line 1 column 2"},
      // No route took the request: answered like any other unmatched request.
      {"lone path mismatch", {Kind::PathMismatch, ""}, 405, "HTTP method not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = rejection_reply(RouteRejection::of(c.rejection));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.content_type, TEXT_CONTENT_TYPE);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST(RouteRejection, CombineDropsPathMismatch) {
  const Rejection path{Kind::PathMismatch, ""};
  const Rejection method{Kind::MethodMismatch, ""};
  const RouteRejection older_method = RouteRejection::of(method);
  const RouteRejection older_path = RouteRejection::of(path);

  const RouteRejection first = combine_rejections(RouteRejection::of(path), nullptr);
  EXPECT_FALSE(first.is_pair());
  EXPECT_EQ(first.single.kind, Kind::PathMismatch);

  const RouteRejection newer_path = combine_rejections(RouteRejection::of(path), &older_method);
  EXPECT_FALSE(newer_path.is_pair());
  EXPECT_EQ(newer_path.single.kind, Kind::MethodMismatch);

  const RouteRejection old_path = combine_rejections(RouteRejection::of(method), &older_path);
  EXPECT_FALSE(old_path.is_pair());
  EXPECT_EQ(old_path.single.kind, Kind::MethodMismatch);

  const RouteRejection both_path = combine_rejections(RouteRejection::of(path), &older_path);
  EXPECT_FALSE(both_path.is_pair());
  EXPECT_EQ(both_path.single.kind, Kind::PathMismatch);

  // A path mismatch after a pair keeps the pair as it was.
  const RouteRejection pair =
      collect({{Kind::BodyReadFailed, "old"}, {Kind::BodyReadFailed, "new"}});
  const RouteRejection kept = combine_rejections(RouteRejection::of(path), &pair);
  ASSERT_TRUE(kept.is_pair());
  EXPECT_EQ(kept.newer->single.detail, "new");
  EXPECT_EQ(kept.older->single.detail, "old");
}

TEST(RouteRejection, PreferredAmongRoutesTried) {
  struct Case {
    std::string_view name;
    std::vector<Rejection> tried;  // in the order the routes were tried
    Kind kind;
    std::string_view detail;
  };
  const Rejection path{Kind::PathMismatch, ""};
  const Rejection method{Kind::MethodMismatch, ""};
  const Rejection content_type{Kind::UnsupportedContentType, ""};
  const Rejection too_large{Kind::BodyTooLarge, ""};
  const Case cases[] = {
      {"one method mismatch", {method}, Kind::MethodMismatch, ""},
      {"GET /other", {path, method, method, path}, Kind::MethodMismatch, ""},
      {"POST /other", {method, path, path, method}, Kind::MethodMismatch, ""},
      {"only path mismatches", {path, path, path}, Kind::PathMismatch, ""},
      {"POST /start with a bad content type",
       {method, content_type, path, method},
       Kind::UnsupportedContentType,
       ""},
      {"method mismatch newer than a body failure",
       {{Kind::BodyDecodeFailed, "d"}, method},
       Kind::BodyDecodeFailed,
       "d"},
      {"method mismatch older than a body failure",
       {method, {Kind::BodyReadFailed, "r"}},
       Kind::BodyReadFailed,
       "r"},
      {"higher status older",
       {content_type, {Kind::BodyDecodeFailed, "d"}},
       Kind::UnsupportedContentType,
       ""},
      {"higher status newer",
       {{Kind::BodyDecodeFailed, "d"}, content_type},
       Kind::UnsupportedContentType,
       ""},
      {"415 over 413", {too_large, content_type}, Kind::UnsupportedContentType, ""},
      {"413 over 400", {{Kind::BodyReadFailed, "r"}, too_large, method}, Kind::BodyTooLarge, ""},
      {"equal status: newer wins",
       {{Kind::BodyReadFailed, "old"}, {Kind::BodyDecodeFailed, "new"}},
       Kind::BodyDecodeFailed,
       "new"},
      {"equal status across a path mismatch",
       {method, {Kind::BodyDecodeFailed, "old"}, path, {Kind::BodyReadFailed, "new"}, method},
       Kind::BodyReadFailed,
       "new"},
      {"three of equal status",
       {{Kind::BodyReadFailed, "1"}, {Kind::BodyReadFailed, "2"}, {Kind::BodyReadFailed, "3"}},
       Kind::BodyReadFailed,
       "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The preferred rejection is a reference into the collected ones.
    const RouteRejection collected = collect(c.tried);
    const Rejection& preferred = preferred_rejection(collected);
    EXPECT_EQ(preferred.kind, c.kind);
    EXPECT_EQ(preferred.detail, c.detail);
  }
}

TEST(RouteRejection, PreferredLooksInsideBothBranches) {
  // The route table only ever puts a single rejection in the newer branch; the
  // rule still holds for a pair there.
  const RouteRejection newer = collect({{Kind::MethodMismatch, ""}, {Kind::BodyReadFailed, "in"}});
  const RouteRejection older =
      collect({{Kind::BodyDecodeFailed, "out"}, {Kind::MethodMismatch, ""}});
  EXPECT_EQ(preferred_rejection(combine_rejections(newer, &older)).detail, "in");
  EXPECT_EQ(preferred_rejection(combine_rejections(older, &newer)).detail, "out");

  const RouteRejection methods = collect({{Kind::MethodMismatch, ""}, {Kind::MethodMismatch, ""}});
  EXPECT_EQ(preferred_rejection(combine_rejections(methods, &older)).detail, "out");
  EXPECT_EQ(preferred_rejection(combine_rejections(older, &methods)).detail, "out");
}

}  // namespace
}  // namespace orvane::control
