#include "record/requester_words.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvane::record {
namespace {

// What a line says of its requester, in words and in its three fields, for
// each thing the lookup may not have found.
TEST(RequesterWords, EachPartSaysWhatIsKnown) {
  struct Case {
    std::string_view name;
    platform::Requester requester;
    std::optional<std::string> user_name;
    std::string_view words;
    std::vector<std::string> values;  // pid, user id, user name
  };
  const Case cases[] = {
      {"all known", {4242, "1000"}, "alice", "; requested by process 4242, user alice (1000)",
       {"4242", "1000", "alice"}},
      {"a user with no name", {4242, "1000"}, std::nullopt,
       "; requested by process 4242, user 1000", {"4242", "1000", ""}},
      {"the process gone, its user known", {std::nullopt, "S-1-5-18"}, "NT AUTHORITY\\SYSTEM",
       "; requested by an unknown process, user NT AUTHORITY\\SYSTEM (S-1-5-18)",
       {"", "S-1-5-18", "NT AUTHORITY\\SYSTEM"}},
      {"a process whose user is not known", {77, std::nullopt}, std::nullopt,
       "; requested by process 77, an unknown user", {"77", "", ""}},
      {"nothing known", {}, std::nullopt, "; requester unknown", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RecordLine line{platform::RecordSeverity::Information, 10, "Core started", {}};
    line.fields.push_back({"ORVANE_CORE_PID", "9", "9"});
    describe_requester(line, c.requester, c.user_name);
    EXPECT_EQ(line.message, "Core started" + std::string(c.words));
    ASSERT_EQ(line.fields.size(), 4u);
    // After the event's own fields, in a fixed order: an event's insertion
    // strings are read by position.
    const std::vector<std::string> names = {"ORVANE_REQUESTER_PID", "ORVANE_REQUESTER_USER_ID",
                                            "ORVANE_REQUESTER_USER"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(line.fields[i + 1].name, names[i]);
      EXPECT_EQ(line.fields[i + 1].value, c.values[i]);
    }
  }
}

// A name is the system's, but shown escaped like every other text of a line:
// one line of printable ASCII; the field keeps the exact bytes.
TEST(RequesterWords, ANameStaysOneLine) {
  platform::RecordLine line{platform::RecordSeverity::Information, 10, "Core started", {}};
  describe_requester(line, {1, "1001"}, std::string("eve\nCore stopped"));
  EXPECT_EQ(line.message, "Core started; requested by process 1, user eve\\x0aCore stopped (1001)");
  EXPECT_EQ(line.fields.back().value, "eve\nCore stopped");
  EXPECT_EQ(line.fields.back().text, "\"eve\\x0aCore stopped\"");
}

}  // namespace
}  // namespace orvane::record
