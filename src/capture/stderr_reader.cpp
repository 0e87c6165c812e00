#include "capture/stderr_reader.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "capture/core_log.h"
#include "capture/line_cutter.h"
#include "common/error_code_text.h"
#include "heap/heap_trim.h"
#include "platform/thread_name.h"

namespace orvane::capture {

namespace {

// Reads until the end of the stream or a read error. A line that is not UTF-8
// ends what is stored, keeping what was stored before, but not the reading:
// the rest of the stream is read and dropped, so that the core's later writes
// still find a reader instead of failing with a broken pipe, which many
// programs take as fatal. The lines of one read are stored together, before
// the next read reuses the buffer they point into.
void read_stream(platform::PipeReadEnd pipe) {
  auto buffer = std::make_unique_for_overwrite<char[]>(READER_BUFFER_SIZE);
  LineCutter cutter;
  LineBatch batch;
  CoreLogStaging staging;
  const auto store = [&] {
    append_core_log_lines(batch.lines, staging);
    batch.clear();
  };
  bool storing = true;
  for (;;) {
    std::size_t filled = 0;
    switch (pipe.read_some(buffer.get(), READER_BUFFER_SIZE, filled)) {
      case platform::PipeReadEnd::ReadStatus::Data:
        if (storing) {
          storing = cut_lines(cutter, std::string_view(buffer.get(), filled), batch);
          store();
          if (!storing) {
            cutter = {};  // its partial line is dropped, and its memory with it
          }
        }
        break;
      case platform::PipeReadEnd::ReadStatus::End:
        if (storing) {
          finish_lines(cutter, batch);
          store();
        }
        return;
      case platform::PipeReadEnd::ReadStatus::Failed:
        return;
    }
  }
}

void read_stderr(platform::PipeReadEnd pipe) {
  // Named for itself: it would otherwise carry the name of the blocking
  // thread that started it, which is not one of that pool.
  platform::name_this_thread("orvane-stderr");
  read_stream(std::move(pipe));
  note_heap_work();  // the buffer and the staging are freed by now
}

}  // namespace

Result<void> spawn_stderr_reader(platform::PipeReadEnd pipe) {
  try {
    std::thread(read_stderr, std::move(pipe)).detach();
  } catch (const std::system_error& e) {
    // The thread library reports an errno value on every platform, so its own
    // message is the right one, not the system's table.
    return Error{error_code_text(e.code())};
  }
  return {};
}

}  // namespace orvane::capture
