#include <cstddef>
#include <string_view>

#include "deskview/context.hpp"

extern const unsigned char deskview_invoke_js[];
extern const std::size_t deskview_invoke_js_size;

namespace deskview {

std::string_view global_invoke_script() {
  return {reinterpret_cast<const char*>(deskview_invoke_js), deskview_invoke_js_size};
}

std::string_view framework_version() { return "0.1.0"; }

}  // namespace deskview
