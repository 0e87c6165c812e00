// OwnedNative: one native handle of the system held as an integer (a
// descriptor, a process id, a Windows HANDLE), with the move code written once
// for every platform. What giving it back means is the platform's: `Release`
// is a free function each platform defines. Not thread-safe (one owner at a
// time). OwnedHandle, below, is the owner of every descriptor and every
// Windows kernel handle the service closes.
#pragma once

#include <cstdint>
#include <utility>

namespace orvane::platform {

// Gives the handle back with `Release` when destroyed or replaced. Move-only;
// -1 is "none".
template <void (*Release)(std::intptr_t)>
class OwnedNative {
 public:
  OwnedNative() = default;
  explicit OwnedNative(std::intptr_t native) : native_(native) {}
  OwnedNative(OwnedNative&& other) noexcept : native_(std::exchange(other.native_, NONE)) {}
  OwnedNative& operator=(OwnedNative&& other) noexcept {
    if (this != &other) {
      reset();
      native_ = std::exchange(other.native_, NONE);
    }
    return *this;
  }
  OwnedNative(const OwnedNative&) = delete;
  OwnedNative& operator=(const OwnedNative&) = delete;
  ~OwnedNative() { reset(); }

  std::intptr_t get() const { return native_; }
  bool valid() const { return native_ != NONE; }

 private:
  static constexpr std::intptr_t NONE = -1;
  void reset() {
    if (native_ != NONE) {
      Release(std::exchange(native_, NONE));
    }
  }

  std::intptr_t native_ = NONE;
};

// Closes one descriptor (POSIX, close) or one kernel handle (Windows,
// CloseHandle); each platform defines it. On Windows -1 is also
// INVALID_HANDLE_VALUE, so "none" is the value failed calls give; the calls
// that fail with null go through own_handle (win32/owned_handle.h).
void close_native(std::intptr_t native);
using OwnedHandle = OwnedNative<close_native>;

}  // namespace orvane::platform
