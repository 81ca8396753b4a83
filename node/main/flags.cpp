/*
 * Turns the node's command line into a NodeOptions or an error text. defineNodeFlags ties the
 * flags to fields of one NodeOptions, and parseNodeFlags runs the parse over them, fills a missing
 * key or secret from the environment and then checks the two as a pair. nodeUsage puts the same
 * definitions on a throwaway NodeOptions, so the help text and the parser share one list of flags.
 */
#include "node/main/flags.h"

#include <charconv>
#include <set>
#include <string_view>
#include <utility>

namespace node::main {
namespace {

// The result points into the caller's characters, so those must outlive it.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Sets target from a flag's text through parse.
template <class T>
base::FlagSet::Setter into(T& target, base::Result<T> (*parse)(const std::string&)) {
  // The setter keeps a reference, so target must live as long as the flags can be parsed. When
  // parse fails, target keeps its earlier value.
  return [&target, parse](const std::string& text) -> base::Status {
    auto parsed = parse(text);
    if (!parsed) return parsed.error();
    target = std::move(*parsed);
    return {};
  };
}

}  // namespace

base::Result<HostPort> parseHostPort(const std::string& text) {
  // The last colon splits host from port, so [::1]:8081 gives [::1] and 8081.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return base::makeError("address " + text + ": missing port");
  std::string host = text.substr(0, colon);
  std::string_view portText(text.data() + colon + 1, text.size() - colon - 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // A bare IPv6 address is refused, since in ::1:8081 the last group could be either address or
    // port.
    return base::makeError("address " + text + ": too many colons");
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // from_chars stops at the first character that is no digit, so 80a yields 80 and only the check
  // of end refuses it; 70000 fits an unsigned and needs the range check. Port 0 passes.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port > 65535) {
    return base::makeError("address " + text + ": invalid port");
  }
  // An address such as :8081 means loopback, not every interface.
  if (host.empty()) host = "127.0.0.1";
  return HostPort{host, static_cast<uint16_t>(port)};
}

// Keeps the order of first appearance and drops blanks and repeats: "ETH-USD, BTC-USD,,ETH-USD"
// gives ETH-USD, BTC-USD.
base::Result<std::vector<std::string>> parseMarkets(const std::string& text) {
  std::vector<std::string> markets;
  std::set<std::string, std::less<>> seen;
  std::string_view rest = text;
  while (true) {
    size_t comma = rest.find(',');
    // After the last comma find gives npos, and substr then takes all that is left.
    std::string_view symbol = trimBlanks(rest.substr(0, comma));
    if (!symbol.empty() && seen.insert(std::string(symbol)).second) markets.emplace_back(symbol);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (markets.empty()) return base::makeError("no symbol given");
  return markets;
}

void defineNodeFlags(base::FlagSet& flags, NodeOptions& options) {
  flags.addValue("ws-addr", "string", "127.0.0.1:8081", "WebSocket listen address HOST:PORT, port 0 picks a free one",
                 into(options.wsAddr, parseHostPort));
  flags.addValue("grpc-addr", "string", "127.0.0.1:9090", "gRPC listen address HOST:PORT, port 0 picks a free one",
                 into(options.grpcAddr, parseHostPort));
  flags.addValue("markets", "string", "BTC-USD,ETH-USD,SOL-USD", "comma-separated symbols",
                 into(options.markets, parseMarkets));
  flags.addString("key", &options.key, "",
                  std::string("the one API key accepted over WebSocket (or $") + kKeyVariable +
                      "); gRPC calls for a user are then refused, as they carry no credentials");
  flags.addString(
      "secret", &options.secret, "",
      std::string("the API secret that goes with -key (better: $") + kSecretVariable + ", which ps does not show)");
  flags.addValue("seed", "file", "", "resting orders to start from, one a line: USER SYMBOL SIDE PRICE SIZE",
                 [&options](const std::string& path) {
                   // Only the path is stored; the file is not opened while flags are parsed.
                   options.seed = path;
                   return base::Status();
                 });
  flags.addBool("v", &options.verbose, false, "log every request on standard error with its outcome (secrets masked)");
  flags.describeHelp("show this help");
}

base::Result<NodeOptions> parseNodeFlags(const std::vector<std::string>& args, const char* envKey,
                                         const char* envSecret) {
  NodeOptions options;
  base::FlagSet flags;
  defineNodeFlags(flags, options);
  const base::FlagSet::Parsed parsed = flags.parse(args);
  if (parsed.outcome == base::FlagSet::Outcome::Error) return base::makeError(parsed.error);
  // Help returns before the checks below, so leftover arguments or a key without its secret do not
  // hide it.
  if (parsed.outcome == base::FlagSet::Outcome::Help) {
    options.help = true;
    return options;
  }
  if (!flags.remaining().empty()) return base::makeError("unexpected argument: " + flags.remaining().front());
  options.secretSpots = flags.valueSpots("secret");
  // A flag wins over its variable, and the two fall back separately: a key from the command line
  // can pair with a secret from the environment. The pair check must therefore come after both.
  if (!flags.wasSet("key") && envKey != nullptr) options.key = envKey;
  if (!flags.wasSet("secret") && envSecret != nullptr) options.secret = envSecret;
  if (options.key.empty() != options.secret.empty()) {
    return base::makeError("-key and -secret go together: give both or neither");
  }
  return options;
}

std::string nodeUsage() {
  NodeOptions options;
  base::FlagSet flags;
  defineNodeFlags(flags, options);
  return flags.usage("vo-roziro-node");
}

}  // namespace node::main
