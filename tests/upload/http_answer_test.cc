// The rules that decide from an answer's head how a post ends; reading the
// answer off a connection is tested through the client in
// http_client_test.cc.
#include "upload/http_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

AnswerHead Head(int code,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  AnswerHead head;
  head.code = code;
  head.headers = std::move(headers);
  return head;
}

TEST(AnswerRulesTest, StatusCodeIsTheNumberBetweenTheFirstTwoBlanks) {
  static const struct {
    const char* line;
    int code;
  } cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.0 404", 404},
      {"HTTP/1.1 100 Continue", 100},
      {"HTTP/1.1  200 OK", -1},
      {"HTTP/1.1 2x0 OK", -1},
      {"HELLO THERE", -1},
      {"HTTP/1.1", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusCode(c.line), c.code) << c.line;
  }
}

TEST(AnswerRulesTest, Any2xxSucceedsWithOrWithoutLocation) {
  static const struct {
    int code;
    bool location;
    bool success;
  } cases[] = {
      {200, false, true},  {204, false, true},  {299, false, true},
      {201, true, true},   {200, true, true},   {301, true, false},
      {302, false, false}, {304, false, false}, {399, false, false},
      {101, false, false}, {404, false, false}, {404, true, false},
      {-1, false, false},
  };
  for (const auto& c : cases) {
    AnswerHead head = Head(c.code);
    if (c.location) head.headers.emplace_back("location", "/x");
    EXPECT_EQ(IsSuccess(head), c.success)
        << c.code << (c.location ? " with Location" : "");
  }
}

TEST(AnswerRulesTest, KeepAliveInEitherConnectionHeaderKeepsTheConnection) {
  static const struct {
    const char* name;
    const char* value;
    bool kept;
  } cases[] = {
      {"Connection", "keep-alive", true},
      {"connection", " \tKeep-Alive\t ", true},
      {"Proxy-Connection", "KEEP-ALIVE", true},
      {"Connection", "keep-alive, upgrade", false},
      {"Connection", "close", false},
      {"Keep-Alive", "keep-alive", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeepsConnection(Head(200, {{c.name, c.value}})), c.kept)
        << c.name << ": " << c.value;
  }
  EXPECT_FALSE(KeepsConnection(Head(200)));
}

TEST(AnswerRulesTest, BasicChallengesAreTakenFromTheirOwnCodesOnly) {
  static const struct {
    const char* name;
    AnswerHead head;
    bool basic;
    bool proxy_basic;
  } cases[] = {
      {"401 Basic", Head(401, {{"WWW-Authenticate", "Basic realm=\"r\""}}),
       true, false},
      {"401 any Basic of several",
       Head(401, {{"WWW-Authenticate", "Digest realm=\"d\""},
                  {"www-authenticate", "BASIC\trealm=\"b\""}}),
       true, false},
      {"401 the word alone", Head(401, {{"WWW-Authenticate", "basic"}}), true,
       false},
      {"401 Basicx is another word",
       Head(401, {{"WWW-Authenticate", "Basicx realm=\"r\""}}), false, false},
      {"401 Digest", Head(401, {{"WWW-Authenticate", "Digest realm=\"d\""}}),
       false, false},
      {"200 with a challenge",
       Head(200, {{"WWW-Authenticate", "Basic realm=\"r\""}}), false, false},
      {"407 Basic", Head(407, {{"Proxy-Authenticate", "Basic realm=\"p\""}}),
       false, true},
      {"407 only the first counts",
       Head(407, {{"Proxy-Authenticate", "Digest realm=\"d\""},
                  {"Proxy-Authenticate", "Basic realm=\"p\""}}),
       false, false},
      {"407 with a server challenge",
       Head(407, {{"WWW-Authenticate", "Basic realm=\"r\""}}), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChallengesBasic(c.head), c.basic) << c.name;
    EXPECT_EQ(ChallengesProxyBasic(c.head), c.proxy_basic) << c.name;
  }
}

}  // namespace
}  // namespace morvane
