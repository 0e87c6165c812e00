// How a text a client shaped (a path, a reason that quotes one) reads in the
// service's record: one line of printable ASCII from which the exact bytes can
// be read back, so that two different texts never read the same. Plain
// functions: no state, any thread.
//
// Every byte stands for itself, except:
// - a byte outside printable ASCII (a control character, DEL, any byte of 0x80
//   or more) and a double quote, written \xNN (two lower-case hex digits);
// - a backslash followed by an x and two hex digits (either case), written
//   \x5c, as it would otherwise read as an escape.
// Any other backslash stands for itself, so a Windows path reads as it is
// typed. Read back: \x and two hex digits is that byte, anything else is
// itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::record {

// `text` escaped, in double quotes. Cut after `limit` characters of the
// escaped text (never inside an escape), the closing quote followed by
// "...": as the escaped text holds no double quote, a cut text can never read
// as a whole one, nor the quoted text end early.
std::string quoted(std::string_view text, std::size_t limit);

// The service's own text (an error from the system) escaped for one line, cut
// at `limit` with "...": for texts no client shaped.
std::string printable(std::string_view text, std::size_t limit);

}  // namespace orvane::record
