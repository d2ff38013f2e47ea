// What only the Windows store has: a ProxyPassword protected for the
// machine by Windows' data protection, read from the real registry.
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>

#include "config/configuration.h"
#include "platform/registry.h"
#include "support/scratch_key.h"

namespace morvane {
namespace {

// The bytes that CryptProtectData makes of `secret` for the local machine,
// as the README's PowerShell line makes them.
std::string ProtectedForTheMachine(const std::string& secret) {
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(secret.size());
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
  DATA_BLOB out = {};
  if (!CryptProtectData(&in, /*szDataDescr=*/nullptr,
                        /*pOptionalEntropy=*/nullptr, /*pvReserved=*/nullptr,
                        /*pPromptStruct=*/nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    ADD_FAILURE() << "CryptProtectData failed: " << GetLastError();
    return std::string();
  }
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

TEST(ConfigurationWin32Test, AProtectedProxyPasswordIsReadAsItsText) {
  const std::string secret = "pa:ss w\xF6rd";
  const std::string blob = ProtectedForTheMachine(secret);
  ASSERT_FALSE(blob.empty());
  // The blob is no copy of the text.
  ASSERT_EQ(blob.find(secret), std::string::npos);
  testing::ScratchKey key;
  key.SetText("timer", "5");
  key.SetText("ProxyServer", "proxy.lan:3128");
  key.SetText("ProxyUser", "alice");
  key.Set("ProxyPassword", platform::kRegBinary, blob);
  Configuration config;
  ASSERT_EQ(ReadConfiguration(key.Open(), config).message(), "");
  EXPECT_EQ(config.proxy.password, secret);
  EXPECT_TRUE(config.proxy.password_protected);

  // A text value is read as text, and said to be so.
  key.SetText("ProxyPassword", secret);
  ASSERT_EQ(ReadConfiguration(key.Open(), config).message(), "");
  EXPECT_EQ(config.proxy.password, secret);
  EXPECT_FALSE(config.proxy.password_protected);
}

TEST(ConfigurationWin32Test, BytesThatAreNoProtectedSecretFailTheStart) {
  testing::ScratchKey key;
  key.SetText("timer", "5");
  key.SetText("ProxyUser", "alice");
  key.Set("ProxyPassword", platform::kRegBinary, std::string("\x01\x02\x03", 3));
  Configuration config;
  const std::string message = ReadConfiguration(key.Open(), config).message();
  const std::string start = "'ProxyPassword' can not be unprotected: ";
  EXPECT_EQ(message.rfind(start, 0), 0u) << message;
  EXPECT_GT(message.size(), start.size()) << message;
}

}  // namespace
}  // namespace morvane
