#pragma once
#include <string>
#include <string_view>

namespace talvo::shared_signin {

// "https://" + the platform host: every sign-in call and the ticket page live there.
std::string base_address();

// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view bytes);

// The path, query and fragment of an address as a browser reads it (tabs and line breaks
// dropped, "\" before the query as "/"), always starting with a single "/".
std::string return_path(std::string_view address);

// The platform page that signs the page in with a ticket and then continues to `next_path`.
std::string ticket_page_address(std::string_view ticket, std::string_view next_path);

}  // namespace talvo::shared_signin
