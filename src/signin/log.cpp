#include "signin/log.hpp"

#include <cstdio>
#include <string>

namespace talvo::signin {

void log_line(std::string_view text) {
  std::string line = "[talvo-signin] ";
  line.append(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace talvo::signin
