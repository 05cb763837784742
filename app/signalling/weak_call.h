#pragma once

#include <functional>
#include <utility>

namespace zolcloud {

// A callback to a member of an object that a shared pointer owns. It does not keep the object
// alive, and does nothing once the object has gone. The bound arguments come first.
template <typename Object, typename Method, typename... Bound>
auto WeakCall(Object* object, Method method, Bound... bound) {
  return [weak = object->weak_from_this(), method, bound...](auto&&... arguments) {
    if (const auto self = weak.lock()) {
      std::invoke(method, *self, bound..., std::forward<decltype(arguments)>(arguments)...);
    }
  };
}

}  // namespace zolcloud
