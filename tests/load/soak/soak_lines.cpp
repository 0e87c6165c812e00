#include "soak/soak_lines.h"

#include <charconv>
#include <map>
#include <optional>

#include "test_text.h"

namespace orvane::load::soak {

namespace {

constexpr std::uint64_t LONG_EVERY = 97;
constexpr std::size_t MAX_PROBLEMS = 10;

bool is_long(std::uint64_t n) { return n % LONG_EVERY == 0; }

char filler(std::uint64_t run) { return static_cast<char>('A' + run % 26); }

struct Head {
  std::uint64_t run = 0;
  std::uint64_t n = 0;
};

// "R.n " at the start of an entry, or nothing.
std::optional<Head> parse_head(std::string_view entry) {
  Head head;
  const char* end = entry.data() + entry.size();
  auto [after_run, run_ec] = std::from_chars(entry.data(), end, head.run);
  if (run_ec != std::errc{} || after_run == end || *after_run != '.') {
    return std::nullopt;
  }
  auto [after_n, n_ec] = std::from_chars(after_run + 1, end, head.n);
  if (n_ec != std::errc{} || after_n == end || *after_n != ' ' || head.n == 0) {
    return std::nullopt;
  }
  return head;
}

// Where one run stands within one reply.
struct RunState {
  std::uint64_t n = 0;     // the line last seen; 0 before its first entry
  std::size_t offset = 0;  // how much of line n the entries so far held
  std::size_t length = 0;  // line n's length
  bool seen = false;
  bool last_was_short = false;  // the last entry was a prefix, not the whole piece
};

class Checker {
 public:
  Checker(LogCheck& out, const std::function<bool(std::uint64_t)>& ended)
      : out_(out), ended_(ended) {}

  void entry(std::string_view text, bool last_of_run) {
    ++out_.entries;
    if (auto head = parse_head(text)) {
      line_head(*head, text, last_of_run);
    } else if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z') {
      continuation(text, last_of_run);
    } else {
      problem(out_.corrupt,
              "an entry that is no soak line: \"" + std::string(text.substr(0, 60)) + "\"");
    }
  }

  // The run whose entries fill with `letter`: the newest such run seen so far.
  std::optional<std::uint64_t> run_of_letter(char letter) const {
    std::optional<std::uint64_t> found;
    for (const auto& [run, state] : runs_) {
      if (filler(run) == letter) {
        found = run;
      }
    }
    return found;
  }

  std::map<std::uint64_t, RunState>& runs() { return runs_; }

 private:
  void line_head(Head head, std::string_view text, bool last_of_run) {
    ++out_.lines_seen;
    out_.newest_run = std::max(out_.newest_run, head.run);
    RunState& state = runs_[head.run];
    const std::string line = soak_line(head.run, head.n);
    const std::string_view want = std::string_view(line).substr(0, ENTRY_LIMIT);
    if (state.seen) {
      const bool previous_whole = state.offset == state.length;
      if (head.n <= state.n) {
        problem(out_.reordered, describe(head) + " after line " + std::to_string(state.n));
      } else if (head.n != state.n + 1 || !previous_whole) {
        problem(out_.lost, describe(head) + " follows line " + std::to_string(state.n) + " (" +
                               std::to_string(state.offset) + " of " +
                               std::to_string(state.length) + " bytes seen)");
      }
    }
    state.seen = true;
    state.n = head.n;
    state.length = line.size();
    check_bytes(text, want, head.run, last_of_run, describe(head));
    state.offset = text.size();
  }

  void continuation(std::string_view text, bool last_of_run) {
    auto run = run_of_letter(text.front());
    if (!run) {
      // The ring dropped the head of this line: only its filler can be checked.
      if (text.size() > ENTRY_LIMIT ||
          text.find_first_not_of(text.front()) != std::string_view::npos) {
        problem(out_.corrupt, "a headless piece that is not one letter of at most 64 KiB");
      }
      return;
    }
    RunState& state = runs_[*run];
    if (state.offset >= state.length) {
      problem(out_.reordered, "a piece of run " + std::to_string(*run) + " after its line " +
                                  std::to_string(state.n) + " was whole");
      return;
    }
    const std::string line = soak_line(*run, state.n);
    const std::string_view want = std::string_view(line).substr(state.offset, ENTRY_LIMIT);
    check_bytes(text, want, *run, last_of_run,
                "a piece of line " + std::to_string(*run) + "." + std::to_string(state.n));
    state.offset += text.size();
  }

  void check_bytes(std::string_view got, std::string_view want, std::uint64_t run, bool last_of_run,
                   const std::string& what) {
    if (got == want) {
      return;
    }
    // A core killed mid-write leaves its last line cut short.
    if (last_of_run && got.size() < want.size() && want.starts_with(got) && ended_(run)) {
      return;
    }
    problem(out_.corrupt, what + ": " + std::to_string(got.size()) + " bytes, not the " +
                              std::to_string(want.size()) + " written");
  }

  static std::string describe(Head head) {
    return "line " + std::to_string(head.run) + "." + std::to_string(head.n);
  }

  void problem(std::size_t& counter, std::string text) {
    ++counter;
    if (out_.problems.size() < MAX_PROBLEMS) {
      out_.problems.push_back(std::move(text));
    }
  }

  LogCheck& out_;
  const std::function<bool(std::uint64_t)>& ended_;
  std::map<std::uint64_t, RunState> runs_;
};

// The run an entry belongs to, where the entry names it or its letter does.
std::optional<std::uint64_t> run_of(std::string_view entry, const Checker& checker) {
  if (auto head = parse_head(entry)) {
    return head->run;
  }
  if (!entry.empty()) {
    return checker.run_of_letter(entry.front());
  }
  return std::nullopt;
}

}  // namespace

std::string soak_line(std::uint64_t run, std::uint64_t n) {
  std::string line = std::to_string(run) + "." + std::to_string(n) + " ";
  if (is_long(n)) {
    line.append(70000 + (n * 131) % 60000, filler(run));
  } else {
    for (std::uint64_t i = 0; i < n % 50 + 1; ++i) {
      line.push_back(static_cast<char>('a' + (n + i) % 26));
    }
  }
  return line;
}

std::string head_entry(std::uint64_t run, std::uint64_t n) {
  return soak_line(run, n).substr(0, ENTRY_LIMIT);
}

LogCheck check_logs(std::string_view body, const std::function<bool(std::uint64_t)>& ended) {
  LogCheck out;
  const std::vector<std::string> entries = e2e::lines_of(body);
  Checker checker(out, ended);
  // Which entry is the last of its run is known only once all are read; runs
  // are told apart by their numbers and letters, which never change meaning
  // within one reply.
  std::vector<std::optional<std::uint64_t>> owners;
  {
    Checker naming(out, ended);
    for (const std::string& entry : entries) {
      auto owner = run_of(entry, naming);
      if (auto head = parse_head(entry)) {
        naming.runs()[head->run].seen = true;
      }
      owners.push_back(owner);
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool last_of_run = true;
    for (std::size_t j = i + 1; j < entries.size() && owners[i]; ++j) {
      if (owners[j] == owners[i]) {
        last_of_run = false;
        break;
      }
    }
    checker.entry(entries[i], last_of_run);
  }
  return out;
}

}  // namespace orvane::load::soak
