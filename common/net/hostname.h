#pragma once
// The form in which a server name of the settings goes into an address (URL) and to the
// resolver, the same for the mail helper and the FTP upload.

#include <string>
#include <string_view>

namespace qz {

// An international name (UTF-8) in its ASCII form, an IPv6 address in brackets whether or not
// it came in them, any other name or address as it is. Empty when the name has no such form.
// A '%' stands only between an IPv6 address and its zone ("fe80::1%eth0": the interface name
// or number, letters, digits, '.', '_' and '-', at most 15 of them), which the address carries
// as "%25" ("[fe80::1%25eth0]"); anywhere else it is refused, since an address decodes a
// percent escape and the name judged would not be the name reached.
std::string UrlHostName(std::string_view name);

// The zone of an IPv6 address as UrlHostName gives it ("[fe80::1%25eth0]": "eth0"), an
// interface name or number; empty when it has none.
std::string UrlHostZone(std::string_view urlHost);

}  // namespace qz
