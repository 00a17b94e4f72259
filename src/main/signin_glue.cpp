#include "main/signin_glue.hpp"

namespace talvo::signin {

std::string first_address(const std::string& start_address) { return start_address; }
void start_watch(deskview::Window&, const std::string&) {}

}  // namespace talvo::signin

namespace talvo::shell {

int run_one_shot(const Switches&) { return 0; }

}  // namespace talvo::shell
