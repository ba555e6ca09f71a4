#pragma once
// The shell's results: the common base's, with a failure told in words.

#include "base/result.h"

namespace shell {

using base::Error;
using base::Ok;
template <class T = Ok>
using Result = base::Result<T, Error>;

}  // namespace shell
