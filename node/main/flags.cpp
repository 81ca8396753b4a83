#include "node/main/flags.h"

#include <charconv>
#include <optional>
#include <set>
#include <string_view>

namespace node {
namespace {

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

base::Result<bool> parseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" || text == "False") {
    return false;
  }
  return base::makeError("invalid boolean value \"" + std::string(text) + "\"");
}

}  // namespace

base::Result<HostPort> parseHostPort(const std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return base::makeError("address " + text + ": missing port");
  std::string host = text.substr(0, colon);
  std::string_view portText(text.data() + colon + 1, text.size() - colon - 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return base::makeError("address " + text + ": too many colons");
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port > 65535) {
    return base::makeError("address " + text + ": invalid port");
  }
  if (host.empty()) host = "127.0.0.1";
  return HostPort{host, static_cast<uint16_t>(port)};
}

base::Result<std::vector<std::string>> parseMarkets(const std::string& text) {
  std::vector<std::string> markets;
  std::set<std::string, std::less<>> seen;
  std::string_view rest = text;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view symbol = trimBlanks(rest.substr(0, comma));
    if (!symbol.empty() && seen.insert(std::string(symbol)).second) markets.emplace_back(symbol);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (markets.empty()) return base::makeError("-markets: no symbol given");
  return markets;
}

base::Result<NodeOptions> parseNodeFlags(const std::vector<std::string>& args, const char* envKey,
                                         const char* envSecret) {
  NodeOptions options;
  bool keySet = false;
  bool secretSet = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      if (i + 1 < args.size()) return base::makeError("unexpected argument: " + args[i + 1]);
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') return base::makeError("unexpected argument: " + args[i]);
    std::string_view body = arg.substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') return base::makeError("bad flag syntax: " + args[i]);
    std::string_view name = body;
    std::optional<std::string> value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }

    if (name == "h" || name == "help") {
      options.help = true;
      return options;
    }
    if (name == "v") {
      if (value) {
        auto flag = parseBool(*value);
        if (!flag) return base::makeError("invalid value for flag -v: " + flag.error().message);
        options.verbose = *flag;
      } else {
        options.verbose = true;
      }
      continue;
    }
    if (name != "ws-addr" && name != "grpc-addr" && name != "markets" && name != "key" && name != "secret" &&
        name != "seed") {
      return base::makeError("flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      if (i + 1 >= args.size()) return base::makeError("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    if (name == "ws-addr" || name == "grpc-addr") {
      auto address = parseHostPort(*value);
      if (!address)
        return base::makeError("invalid value for flag -" + std::string(name) + ": " + address.error().message);
      (name == "ws-addr" ? options.wsAddr : options.grpcAddr) = *address;
    } else if (name == "markets") {
      auto markets = parseMarkets(*value);
      if (!markets) return markets.error();
      options.markets = std::move(*markets);
    } else if (name == "seed") {
      options.seed = *value;
    } else if (name == "key") {
      options.key = *value;
      keySet = true;
    } else {
      options.secret = *value;
      secretSet = true;
    }
  }
  if (!keySet && envKey != nullptr) options.key = envKey;
  if (!secretSet && envSecret != nullptr) options.secret = envSecret;
  if (options.key.empty() != options.secret.empty()) {
    return base::makeError("-key and -secret go together: give both or neither");
  }
  return options;
}

std::string nodeUsage() {
  return std::string(
             "Usage of vo-roziro-node:\n"
             "  -grpc-addr string\n"
             "    \tgRPC listen address HOST:PORT, port 0 picks a free one (default \"127.0.0.1:9090\")\n"
             "  -h\tshow this help\n"
             "  -key string\n"
             "    \tthe one API key accepted over WebSocket (or $") +
         kKeyVariable +
         "); gRPC calls for a user are then refused, as they carry no credentials\n"
         "  -markets string\n"
         "    \tcomma-separated symbols (default \"BTC-USD,ETH-USD,SOL-USD\")\n"
         "  -secret string\n"
         "    \tthe API secret that goes with -key (better: $" +
         kSecretVariable +
         ", which ps does not show)\n"
         "  -seed file\n"
         "    \tresting orders to start from, one a line: USER SYMBOL SIDE PRICE SIZE\n"
         "  -v\tlog every request on standard error with its outcome (secrets masked)\n"
         "  -ws-addr string\n"
         "    \tWebSocket listen address HOST:PORT, port 0 picks a free one (default \"127.0.0.1:8081\")\n";
}

}  // namespace node
