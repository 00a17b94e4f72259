#include "main/dispatch.hpp"

namespace talvo {

bool dispatch(const std::shared_ptr<deskview::Invocation>&) { return false; }

}  // namespace talvo
