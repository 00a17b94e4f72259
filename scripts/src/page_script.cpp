/*
 * Wraps the embedded script bytes in a view without copying, taking the length from the size
 * symbol.
 */
#include "talvo/page_script.hpp"

#include <cstddef>

extern const unsigned char talvo_page_script_js[];
extern const std::size_t talvo_page_script_js_size;

namespace talvo {

std::string_view page_script() {
  return {reinterpret_cast<const char*>(talvo_page_script_js), talvo_page_script_js_size};
}

}  // namespace talvo
