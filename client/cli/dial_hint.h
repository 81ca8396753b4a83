#pragma once

#include <string_view>

namespace client::cli {

// What a failed dial most likely means, for the errors a newcomer cannot
// decode (a port of the other protocol, TLS at a plain node, an address
// with a scheme, no node at all); empty for any other error text.
std::string_view dialHint(std::string_view error);

// Writes "hint: ..." as a line of its own on standard error, after the
// error itself, when standard error is a terminal and the error has a hint.
// Piped or redirected, standard error stays exactly as the error left it.
void hintOnTerminal(std::string_view error);

}  // namespace client::cli
