/*
 * Wraps dlopen, dlsym and dlclose behind a handle with one owner. A failure comes back as an Error
 * carrying the loader's own text, which has to be fetched before another dl call replaces it.
 */
#include "base/library.h"

#include <dlfcn.h>

#include <utility>

namespace base {
namespace {

Error loader_error(const std::string& what) {
  // dlerror's text is per thread and read once.
  const char* reason = dlerror();
  return Error{what + ": " + (reason ? reason : "the dynamic loader gave no reason")};
}

}  // namespace

Result<Library, Error> Library::open(const std::string& name, Unload unload, Binding binding) {
  void* handle =
      dlopen(name.c_str(), (binding == Binding::now ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
  if (handle == nullptr) return loader_error("unable to load " + name);
  return Library(handle, name, unload);
}

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      name_(std::move(other.name_)),
      unload_(other.unload_) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    // The old handle moves into a temporary that closes it, if its policy says so, at the end of
    // this block, after the new one is in place.
    Library old(std::move(*this));
    handle_ = std::exchange(other.handle_, nullptr);
    name_ = std::move(other.name_);
    unload_ = other.unload_;
  }
  return *this;
}

Library::~Library() {
  // A moved-from object holds a null handle and closes nothing.
  if (handle_ != nullptr && unload_ == Unload::on_destroy) dlclose(handle_);
}

Result<void*, Error> Library::address(const char* name) const {
  dlerror();  // a symbol may be null; only dlerror tells a failure apart
  void* found = dlsym(handle_, name);
  if (found == nullptr) return loader_error("no " + std::string(name) + " in " + name_);
  return found;
}

}  // namespace base
