// Owning handles for GObject references: the reference goes with the handle. Header only, for
// every room that holds GLib objects (the GTK shell, the updater).
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace tivli {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Holds one reference. `adopt` takes a reference the caller owns (from a constructor or a
// `_new` function); `ref` adds one to an object someone else owns.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  static GObjectPtr ref(T* object) { return GObjectPtr(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

  T* get() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() { ptr_.reset(); }
  // Gives the reference up to the caller.
  T* release() { return ptr_.release(); }

 private:
  explicit GObjectPtr(T* object) : ptr_(object) {}
  std::unique_ptr<T, GObjectUnref> ptr_;
};

}  // namespace tivli
