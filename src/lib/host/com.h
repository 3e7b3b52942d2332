// The small COM helpers of the WebView2 host: one reference to a COM object, a text the callee hands
// over for the caller to free, and a completion or event handler answered by a function. Generic COM,
// nothing of WebView2's own; objects are used on one thread (the reference count alone is atomic).
#pragma once

#include "core/os/wide_text.h"

#include <windows.h>
// Windows first.
#include <objbase.h>

#include <atomic>
#include <cstddef>
#include <cwchar>
#include <functional>
#include <string>
#include <utility>

namespace quillbeat {

// One reference to a COM object, released with it.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Com& operator=(Com&&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Where a call that gives a new reference writes it.
  T** put() {
    reset();
    return &object_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void share(T* object) {
    if (object != nullptr) object->AddRef();
    reset();
    object_ = object;
  }
  void reset() {
    if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  }

 private:
  T* object_ = nullptr;
};

// A text the web view hands over for the caller to free.
class TaskText {
 public:
  TaskText() = default;
  ~TaskText() { ::CoTaskMemFree(text_); }
  TaskText(const TaskText&) = delete;
  TaskText& operator=(const TaskText&) = delete;
  LPWSTR* put() { return &text_; }
  [[nodiscard]] std::string utf8() const { return text_ == nullptr ? std::string() : os::narrow(text_); }
  [[nodiscard]] bool empty() const { return text_ == nullptr || *text_ == L'\0'; }
  [[nodiscard]] std::size_t length() const { return text_ == nullptr ? 0 : std::wcslen(text_); }

 private:
  LPWSTR text_ = nullptr;
};

// One of the SDK's completion or event handler interfaces, answered by a function.
template <typename Interface, const IID& kInterface, typename... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, kInterface)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

  // A new handler, held by the caller's one reference.
  static Com<Interface> make(std::function<HRESULT(Args...)> body) {
    Com<Interface> handler;
    *handler.put() = new Handler(std::move(body));
    return handler;
  }

 private:
  std::atomic<ULONG> count_{1};
  std::function<HRESULT(Args...)> body_;
};

}  // namespace quillbeat
