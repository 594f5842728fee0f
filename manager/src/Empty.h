#pragma once

namespace hx {

// Tag argument of constructors that make an object without any of the
// state the other constructors set up.
struct Empty {};

}  // namespace hx
