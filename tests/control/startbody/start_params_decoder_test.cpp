#include "control/startbody/start_params_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvane::control {
namespace {

using namespace std::string_view_literals;

struct AcceptedCase {
  std::string_view name, input, path, arg;
};

struct Case {
  std::string_view name, input, want;
};

void expect_accepted(std::string_view input, std::string_view path, std::string_view arg) {
  const Result<StartParams> params = decode_start_params(input);
  ASSERT_TRUE(params.ok()) << params.error().text;
  EXPECT_EQ(params->path, path);
  EXPECT_EQ(params->arg, arg);
}

void expect_rejected(std::string_view input, std::string_view want) {
  const Result<StartParams> params = decode_start_params(input);
  ASSERT_FALSE(params.ok()) << "accepted: " << params->path << " / " << params->arg;
  EXPECT_EQ(params.error().text, want);
}

void run_rejected(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    expect_rejected(c->input, c->want);
  }
}

TEST(StartParams, AcceptedBodies) {
  const AcceptedCase cases[] = {
      {"object", R"({"path":"a","arg":"b"})", "a", "b"},
      {"array", R"(["a","b"])", "a", "b"},
      {"any order, every whitespace", " \t\r\n{ \"arg\" : \"b\" ,\n\"path\":\"a\" } \r\n", "a",
       "b"},
      {"array with whitespace", "\n[ \"a\" ,\t\"b\" ]\n", "a", "b"},
      {"empty strings", R"({"path":"","arg":""})", "", ""},
      {"escaped member name", R"({"p\u0061th":"a","arg":"b"})", "a", "b"},
      {"name compared with case", R"({"Path":"z","path":"a","ARG":"y","arg":"b"})", "a", "b"},
      {"simple escapes", R"(["\"\\\/\b\f\n\r\t","b"])", "\"\\/\b\f\n\r\t", "b"},
      {"hex escapes and a surrogate pair", R"(["\u00e9\u20AC\ud83d\ude00","b"])",
       "\u00e9\u20ac\U0001F600", "b"},
      {"raw UTF-8", "[\"C:\\\\Temp\\\\\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.exe\",\"b\"]",
       "C:\\Temp\\\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.exe", "b"},
      {"escaped NUL kept", R"(["a\u0000b","b"])", "a\0b"sv, "b"},
      {"extra member of nested values", R"({"x":[1,{}],"path":"a","arg":"b"})", "a", "b"},
      {"extra members of every kind",
       R"({"n":null,"t":true,"f":false,"i":-0,"d":-0.5e+10,"e":1E-2,"s":"x\"\u0000",)"
       R"("o":{"k":[[],{},[{"z":[]}]]},"path":"a","arg":"b"})",
       "a", "b"},
      // A skipped value is only checked for syntax: no number is too large and
      // no string has to be valid Unicode.
      {"extra members unchecked",
       "{\"x\":1e999,\"y\":\"\\udc00\\ud800\",\"z\":\"\xff\xc0\xaf\",\"w\":{\"\xfe\":0},"
       "\"path\":\"a\",\"arg\":\"b\"}",
       "a", "b"},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_accepted(c.input, c.path, c.arg);
  }
}

TEST(StartParams, RejectedDocuments) {
  const Case cases[] = {
      {"empty body", "", "EOF while parsing a value at line 1 column 0"},
      {"only whitespace", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"string document", R"("abc")",
       R"(invalid type: string "abc", expected struct StartParams at line 1 column 5)"},
      {"integer document", "12",
       "invalid type: integer `12`, expected struct StartParams at line 1 column 2"},
      {"boolean document", " true",
       "invalid type: boolean `true`, expected struct StartParams at line 1 column 5"},
      {"no value", "}", "expected value at line 1 column 1"},
      {"trailing characters", R"({"path":"a","arg":"b"} x)",
       "trailing characters at line 1 column 24"},
      {"second document", R"(["a","b"]])", "trailing characters at line 1 column 10"},
      {"error on a later line", "{\n  \"path\": 1\n}",
       "invalid type: integer `1`, expected a string at line 2 column 11"},
      {"CR counts as a column", "{\r\n\"path\":1}",
       "invalid type: integer `1`, expected a string at line 2 column 8"},
  };
  run_rejected(std::begin(cases), std::end(cases));
}

TEST(StartParams, RejectedObjects) {
  const Case cases[] = {
      {"no members", "{}", "missing field `path` at line 1 column 2"},
      {"no arg", R"({"path":"a"})", "missing field `arg` at line 1 column 12"},
      {"only Path", R"({"Path":"a","arg":"b"})", "missing field `path` at line 1 column 22"},
      {"path is a number", R"({"path":1})",
       "invalid type: integer `1`, expected a string at line 1 column 9"},
      {"arg is null", R"({"path":"a","arg":null})",
       "invalid type: null, expected a string at line 1 column 22"},
      {"arg is a list", R"({"path":"a","arg":["x"]})",
       "invalid type: sequence, expected a string at line 1 column 18"},
      {"path is an object", R"({"path":{}})",
       "invalid type: map, expected a string at line 1 column 8"},
      {"duplicate path", R"({"path":"a","path":"b"})",
       "duplicate field `path` at line 1 column 18"},
      {"duplicate arg before '}'", R"({"arg":"a","arg" })",
       "duplicate field `arg` at line 1 column 18"},
      {"duplicate through an escape", R"({"arg":"a","\u0061rg":"b"})",
       "duplicate field `arg` at line 1 column 21"},
      {"open", "{", "EOF while parsing an object at line 1 column 1"},
      {"end after name", R"({"path")", "EOF while parsing an object at line 1 column 7"},
      {"no colon", R"({"path" 1)", "expected `:` at line 1 column 9"},
      {"end after colon", R"({"path":)", "EOF while parsing a value at line 1 column 8"},
      {"end after member", R"({"path":"a")", "EOF while parsing an object at line 1 column 11"},
      {"no comma", R"({"path":"a" "arg")", "expected `,` or `}` at line 1 column 13"},
      {"trailing comma", R"({"path":"a",})", "trailing comma at line 1 column 13"},
      {"end after comma", R"({"path":"a",)", "EOF while parsing a value at line 1 column 12"},
      {"key after comma", R"({"path":"a",1)", "key must be a string at line 1 column 13"},
      {"first key", "{1}", "key must be a string at line 1 column 2"},
      {"leading comma", "{,}", "key must be a string at line 1 column 2"},
  };
  run_rejected(std::begin(cases), std::end(cases));
}

TEST(StartParams, RejectedArrays) {
  const Case cases[] = {
      {"no elements", "[]",
       "invalid length 0, expected struct StartParams with 2 elements at line 1 column 2"},
      {"one element", R"([ "a" ])",
       "invalid length 1, expected struct StartParams with 2 elements at line 1 column 7"},
      {"open", "[", "EOF while parsing a list at line 1 column 1"},
      {"end after first", R"(["a")", "EOF while parsing a list at line 1 column 4"},
      {"no comma", R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {"trailing comma after first", R"(["a",])", "trailing comma at line 1 column 6"},
      {"end after comma", R"(["a",)", "EOF while parsing a value at line 1 column 5"},
      {"leading comma", R"([,"a"])", "expected value at line 1 column 2"},
      {"first not a string", R"([1,"b"])",
       "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"second not a string", R"(["a",{}])",
       "invalid type: map, expected a string at line 1 column 5"},
      {"trailing comma after second", R"(["a","b" , ])", "trailing comma at line 1 column 12"},
      {"third element", R"(["a","b","c"])", "trailing characters at line 1 column 10"},
      {"end after third comma", R"(["a","b",)", "trailing characters at line 1 column 9"},
      {"end after second", R"(["a","b")", "EOF while parsing a list at line 1 column 8"},
      {"junk after second", R"(["a","b" x)", "trailing characters at line 1 column 10"},
  };
  run_rejected(std::begin(cases), std::end(cases));
}

// Values of the wrong kind are read whole so that the text can name them.
TEST(StartParams, InvalidTypeNamesTheValue) {
  const Case cases[] = {
      {"negative", "[-5]", "invalid type: integer `-5`, expected a string at line 1 column 3"},
      {"zero", "[0]", "invalid type: integer `0`, expected a string at line 1 column 2"},
      {"largest unsigned", "[18446744073709551615]",
       "invalid type: integer `18446744073709551615`, expected a string at line 1 column 21"},
      {"past unsigned", "[18446744073709551616]",
       "invalid type: floating point `18446744073709551616.0`, expected a string at line 1 "
       "column 21"},
      {"smallest signed", "[-9223372036854775808]",
       "invalid type: integer `-9223372036854775808`, expected a string at line 1 column 21"},
      {"past signed", "[-9223372036854775809]",
       "invalid type: floating point `-9223372036854775808.0`, expected a string at line 1 "
       "column 21"},
      {"negative zero", "[-0]",
       "invalid type: floating point `-0.0`, expected a string at line 1 column 3"},
      {"fraction", "[1.5]",
       "invalid type: floating point `1.5`, expected a string at line 1 column 4"},
      {"shortest form", "[0.1]",
       "invalid type: floating point `0.1`, expected a string at line 1 column 4"},
      {"exponent in fixed notation", "[1e20]",
       "invalid type: floating point `100000000000000000000.0`, expected a string at line 1 "
       "column 5"},
      {"signed exponent", "[2.5E-3]",
       "invalid type: floating point `0.0025`, expected a string at line 1 column 7"},
      {"underflow", "[1e-999]",
       "invalid type: floating point `0.0`, expected a string at line 1 column 7"},
      {"false", "[false]", "invalid type: boolean `false`, expected a string at line 1 column 6"},
      {"escaped string", R"("a\"b\\c")",
       R"(invalid type: string "a\"b\\c", expected struct StartParams at line 1 column 9)"},
      {"control characters", R"("\t\r\n\u0000\u001b\u007f\u0085")",
       R"(invalid type: string "\t\r\n\0\u{1b}\u{7f}\u{85}", expected struct StartParams at )"
       R"(line 1 column 32)"},
      {"printable non-ASCII as is", "\"\xc3\xa9\"",
       "invalid type: string \"\xc3\xa9\", expected struct StartParams at line 1 column 4"},
  };
  run_rejected(std::begin(cases), std::end(cases));
}

TEST(StartParams, RejectedScalars) {
  const Case cases[] = {
      {"out of range", R"({"path":1e999})", "number out of range at line 1 column 13"},
      {"leading zero", R"({"path":01})", "invalid number at line 1 column 10"},
      {"lone minus", "[-]", "invalid number at line 1 column 3"},
      {"minus at end", "[-", "EOF while parsing a value at line 1 column 2"},
      {"minus and letter", "[-a]", "invalid number at line 1 column 3"},
      {"dot without digits", "[1.]", "invalid number at line 1 column 4"},
      {"dot at end", "[1.", "EOF while parsing a value at line 1 column 3"},
      {"exponent without digits", "[1e]", "invalid number at line 1 column 4"},
      {"exponent sign without digits", "[1e+]", "invalid number at line 1 column 5"},
      {"exponent at end", "[1e", "EOF while parsing a value at line 1 column 3"},
      {"misspelled true", R"({"path":tru})", "expected ident at line 1 column 12"},
      {"cut-off false", "[fals", "EOF while parsing a value at line 1 column 5"},
      {"cut-off null document", "nul", "EOF while parsing a value at line 1 column 3"},
  };
  run_rejected(std::begin(cases), std::end(cases));
}

TEST(StartParams, RejectedStrings) {
  const Case cases[] = {
      {"unterminated", R"(["a)", "EOF while parsing a string at line 1 column 3"},
      {"end after backslash", R"(["a\)", "EOF while parsing a string at line 1 column 4"},
      {"unknown escape", R"(["\x"])", "invalid escape at line 1 column 4"},
      {"short hex at end", R"(["\u12)", "EOF while parsing a string at line 1 column 6"},
      {"hex runs into the quote", R"(["\u12"])", "invalid escape at line 1 column 8"},
      {"bad hex digit", R"(["\u12g4"])", "invalid escape at line 1 column 8"},
      {"trailing surrogate alone", R"(["\udc00"])",
       "lone leading surrogate in hex escape at line 1 column 8"},
      {"leading surrogate alone", R"(["\ud800"])",
       "unexpected end of hex escape at line 1 column 9"},
      {"leading surrogate and other escape", R"(["\ud800\n"])",
       "unexpected end of hex escape at line 1 column 10"},
      {"leading surrogate and non-surrogate", R"(["\ud800\u0041"])",
       "lone leading surrogate in hex escape at line 1 column 14"},
      {"leading surrogate at end", R"(["\ud800)", "EOF while parsing a string at line 1 column 8"},
      {"raw line feed", "[\"a\nb\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"raw NUL", "[\"a\0\",\"b\"]"sv,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"invalid byte", "[\"\xff\"]", "invalid unicode code point at line 1 column 4"},
      {"overlong", "[\"\xc0\xaf\"]", "invalid unicode code point at line 1 column 5"},
      {"encoded surrogate", "[\"\xed\xa0\x80\"]", "invalid unicode code point at line 1 column 6"},
      {"past U+10FFFF", "[\"\xf4\x90\x80\x80\"]", "invalid unicode code point at line 1 column 7"},
      {"cut-off sequence", "[\"a\",\"\xe2\x82\"]", "invalid unicode code point at line 1 column 9"},
      {"member name", "{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
  };
  run_rejected(std::begin(cases), std::end(cases));
}

// Unknown members' values: syntax only, and a trailing comma inside them is
// reported as whatever follows the comma.
TEST(StartParams, RejectedSkippedValues) {
  const Case cases[] = {
      {"end before value", R"({"x":)", "EOF while parsing a value at line 1 column 5"},
      {"no value", R"({"x":@})", "expected value at line 1 column 6"},
      {"trailing comma in list", R"({"x":[1,]})", "expected value at line 1 column 9"},
      {"trailing comma in object", R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {"leading comma in list", R"({"x":[,1]})", "expected value at line 1 column 7"},
      {"list closed by '}'", R"({"x":[1}])", "expected `,` or `]` at line 1 column 8"},
      {"empty list closed by '}'", R"({"x":[}])", "expected value at line 1 column 7"},
      {"object closed by ']'", R"({"x":[{]}])", "key must be a string at line 1 column 8"},
      {"no comma in list", R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {"no comma in object", R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
      {"no colon", R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {"number key", R"({"x":{1:2}})", "key must be a string at line 1 column 7"},
      {"end in list", R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      {"end in object", R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
      {"end after key", R"({"x":{"a")", "EOF while parsing an object at line 1 column 9"},
      {"end after comma", R"({"x":[1,)", "EOF while parsing a value at line 1 column 8"},
      {"extra close", R"({"x":[1]]})", "expected `,` or `}` at line 1 column 9"},
      {"lone minus", R"({"x":-})", "invalid number at line 1 column 7"},
      {"minus at end", R"({"x":-)", "invalid number at line 1 column 6"},
      {"leading zero", R"({"x":01})", "invalid number at line 1 column 7"},
      {"dot without digits", R"({"x":1.})", "invalid number at line 1 column 8"},
      {"dot at end", R"({"x":1.)", "invalid number at line 1 column 7"},
      {"exponent without digits", R"({"x":1e})", "invalid number at line 1 column 8"},
      {"misspelled null", R"({"x":nul})", "expected ident at line 1 column 9"},
      {"bad escape", R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {"bad hex", R"({"x":"\u00g0"})", "invalid escape at line 1 column 12"},
      {"control character", "{\"x\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
  };
  run_rejected(std::begin(cases), std::end(cases));
}

// Nesting is tracked on the heap: a body far deeper than any call stack allows
// is read to its end.
TEST(StartParams, DeepNestingInSkippedValue) {
  constexpr std::size_t DEPTH = 60 * 1024;
  const std::string open = R"({"path":"a","arg":"b","x":)" + std::string(DEPTH, '[');
  expect_accepted(open + std::string(DEPTH, ']') + "}", "a", "b");
  expect_rejected(open, "EOF while parsing a list at line 1 column " + std::to_string(open.size()));
}

}  // namespace
}  // namespace orvane::control
