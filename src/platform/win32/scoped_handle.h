// Owns one Windows kernel handle and closes it when destroyed. Move-only; not
// thread-safe (one owner at a time). Declared without <windows.h>: a HANDLE is a
// void*, and both null and INVALID_HANDLE_VALUE mean "no handle".
#pragma once

#include <utility>

namespace orvane::platform {

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(void* handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.handle_, nullptr));
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  void* get() const { return handle_; }
  bool valid() const { return is_valid_handle(handle_); }
  // Gives up ownership without closing.
  void* release() { return std::exchange(handle_, nullptr); }
  // Closes the handle held, if any, and takes `handle`.
  void reset(void* handle = nullptr);

  static bool is_valid_handle(void* handle);

 private:
  void* handle_ = nullptr;
};

}  // namespace orvane::platform
