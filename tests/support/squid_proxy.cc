#include "support/squid_proxy.h"

#include <fstream>
#include <sstream>

namespace morvane::testing {
namespace {

// The rest of the line that starts with `key` and a blank in proxy.txt.
std::string Entry(const std::string& key) {
  std::ifstream list(MORVANE_SQUID_DIR "/proxy.txt");
  std::string line;
  while (std::getline(list, line)) {
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::string();
}

}  // namespace

std::uint16_t SquidPort(const std::string& name) {
  const std::string port = Entry(name);
  return port.empty() ? 0 : static_cast<std::uint16_t>(std::stoul(port));
}

std::string SquidUser() { return Entry("user"); }
std::string SquidPassword() { return Entry("password"); }

}  // namespace morvane::testing
