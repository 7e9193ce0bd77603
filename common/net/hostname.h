#pragma once
// The form in which a server name of the settings goes into an address (URL) and to the
// resolver, the same for the mail helper and the FTP upload.

#include <string>
#include <string_view>

namespace qz {

// An international name (UTF-8) in its ASCII form, an IPv6 address in brackets whether or not
// it came in them, any other name or address as it is. Empty when the name has no such form.
std::string UrlHostName(std::string_view name);

}  // namespace qz
