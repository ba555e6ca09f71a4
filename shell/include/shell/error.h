#pragma once
#include <string>

#include "url/result.h"

namespace shell {

struct Error {
  std::string message;
};

using url::Ok;
template <class T = Ok>
using Result = url::Result<T, Error>;

}  // namespace shell
