#pragma once
#include <memory>

#include "deskview/invoke.hpp"

namespace talvo {

// The shell's one invoke handler: answers the shell's own commands by name.
bool dispatch(const std::shared_ptr<deskview::Invocation>& call);

}  // namespace talvo
