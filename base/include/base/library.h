#pragma once
// The one way the program loads a shared library on first use (ICU, libcrypto, the GTK platform
// module): a launch that only forwards its arguments never pays for mapping them.

#include <string>

#include "base/result.h"

namespace base {

class Library {
 public:
  enum class Unload { on_destroy, never };
  // `now` binds every symbol of the library and of all it pulls in at load, so that one missing
  // fails the load. `as_built` binds each library as it was linked: at load where it was linked
  // so, on a function's first call otherwise, as in a program linked against them. The GTK
  // module takes `as_built`: binding at once every function of the libraries under WebKit that
  // were not linked for it, most of which it never calls, costs a first launch some 4 ms on a
  // quiet machine and more on a busy one.
  enum class Binding { now, as_built };

  // dlopen with none of its symbols exported to later loads. The error names the library and
  // the loader's reason. `never` keeps the library mapped for the life of the process even when
  // this handle goes (for functions kept in statics).
  [[nodiscard]] static Result<Library, Error> open(const std::string& name, Unload unload,
                                                   Binding binding);

  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  // The function of that name, as the pointer type F.
  template <class F>
  [[nodiscard]] Result<F, Error> function(const char* name) const {
    Result<void*, Error> found = address(name);
    if (!found) return found.error();
    return reinterpret_cast<F>(*found);
  }

 private:
  Library(void* handle, std::string name, Unload unload)
      : handle_(handle), name_(std::move(name)), unload_(unload) {}
  [[nodiscard]] Result<void*, Error> address(const char* name) const;
  void* handle_ = nullptr;
  std::string name_;
  Unload unload_ = Unload::on_destroy;
};

}  // namespace base
