#include "ddns/noip_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ipv6.h"
#include "support/loopback.h"

namespace tessomar::ddns {
namespace {

using testsupport::LoopbackServer;

constexpr int64_t kNow = 1796940212;  // Thu, 10 Dec 2026 22:03:32 UTC
constexpr const char* kNowText = "Thu, 10 Dec 2026 22:03:32 +0000";
constexpr const char* kDecl = "<?xml version=\"1.0\"?>";

// Reference digests computed here with OpenSSL's one-shot calls.
std::string b64(const unsigned char* p, size_t n) {
  std::vector<unsigned char> out(4 * ((n + 2) / 3) + 1);
  const int len = EVP_EncodeBlock(out.data(), p, int(n));
  return std::string(reinterpret_cast<char*>(out.data()), size_t(len));
}
std::string ref_md5(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
  return b64(d, n);
}
std::string ref_hmac(const std::string& key, const std::string& text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha1(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), d, &n);
  return b64(d, n);
}

TEST(NoipRequest, DateTextIsEnglishUtc) {
  EXPECT_EQ(noip_date_text(kNow), kNowText);
  EXPECT_EQ(noip_date_text(0), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(noip_date_text(951868799), "Tue, 29 Feb 2000 23:59:59 +0000");
}

TEST(NoipRequest, GetSignsMethodTwoEmptyLinesDateAndPath) {
  EXPECT_EQ(noip_text_to_sign("GET", "", kNowText, "/v2/oem/dns/domains.xml"),
            std::string("GET\n\n\n") + kNowText + "\n/v2/oem/dns/domains.xml");
  NoipConfig config;
  const std::string path = "/v2/oem/accounts.xml?mode=exists&user=abcd";
  const std::string request =
      noip_build_request(config, config.client_id, config.client_key, "GET", path, "", kNowText);
  const std::string expected =
      "GET " + path +
      " HTTP/1.1\r\n"
      "User-Agent: No-IP Rest Client/1.0 (PHP)\r\n"
      "Host: api.noip.com\r\n"
      "Accept: */*\r\n"
      "Date: " +
      kNowText +
      "\r\n"
      "Authorization: NOIP CLI-731542:" +
      ref_hmac(config.client_key, std::string("GET\n\n\n") + kNowText + "\n" + path) + "\r\n\r\n";
  EXPECT_EQ(request, expected);
}

TEST(NoipRequest, PostSendsAndSignsTheBodyDigest) {
  NoipConfig config;
  config.host = "127.0.0.1";
  const std::string body = "host=cam1&domain=ddns.net&ip=10.0.0.7";
  const std::string md5 = ref_md5(body);
  ASSERT_EQ(md5.size(), 24u);
  EXPECT_EQ(noip_content_md5(body), md5);
  EXPECT_EQ(noip_content_md5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");

  const std::string path = "/v2/oem/dns/hosts.xml";
  const std::string signed_text = std::string("POST\napplication/x-www-form-urlencoded\n") + md5 +
                                  "\n" + kNowText + "\n" + path;
  const std::string signature = ref_hmac("userkey0123", signed_text);
  ASSERT_EQ(signature.size(), 28u);
  EXPECT_EQ(noip_signature("userkey0123", signed_text), signature);

  const std::string request =
      noip_build_request(config, "1001", "userkey0123", "POST", path, body, kNowText);
  const std::string expected = "POST " + path +
                               " HTTP/1.1\r\n"
                               "User-Agent: No-IP Rest Client/1.0 (PHP)\r\n"
                               "Host: 127.0.0.1\r\n"
                               "Accept: */*\r\n"
                               "Date: " +
                               kNowText + "\r\nContent-MD5: " + md5 +
                               "\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                               "Authorization: NOIP 1001:" +
                               signature + "\r\n\r\n" + body;
  EXPECT_EQ(request, expected);
}

TEST(NoipReplyReader, ReadsElementsAfterTheDeclarationOnly) {
  std::string v;
  NoipReplyReader none("<account><id>7</id></account>");
  EXPECT_FALSE(none.next("id", v));

  // Elements before the declaration are not seen; the position moves past each value.
  // The reader views the reply; the text must outlive it.
  const std::string reply =
      std::string("<id>0</id>") + kDecl + "<a><id>1</id><key>k</key><id>2</id></a>";
  NoipReplyReader r(reply);
  ASSERT_TRUE(r.next("id", v));
  EXPECT_EQ(v, "1");
  ASSERT_TRUE(r.next("key", v));
  EXPECT_EQ(v, "k");
  EXPECT_FALSE(r.next("key", v));  // position stays
  ASSERT_TRUE(r.next("id", v));
  EXPECT_EQ(v, "2");

  // Long values are cut; unclosed ones are absent.
  const std::string long_reply =
      std::string(kDecl) + "<msg>" + std::string(400, 'x') + "</msg><id>5";
  NoipReplyReader longer(long_reply);
  ASSERT_TRUE(longer.next("msg", v));
  EXPECT_EQ(v, std::string(kNoipValueMax, 'x'));
  EXPECT_FALSE(longer.next("id", v));
}

TEST(NoipRefusedValue, RefusesWhatWouldBreakTheRequest) {
  struct Case {
    const char* value;
    bool refused;
  } cases[] = {{"plain-Value_1.@x", false},
               {"", false},
               {"a&b", true},
               {"a=b", true},
               {"a\rb", true},
               {"a\nb", true}};
  for (const auto& c : cases) {
    const std::string why = noip_refused_value("password", c.value);
    EXPECT_EQ(!why.empty(), c.refused) << c.value;
    if (c.refused) {
      EXPECT_NE(why.find("password"), std::string::npos);
    }
  }
}

// A client whose replies the tests hand over directly.
struct ClientFixture : ::testing::Test {
  platform::Logger logger;
  platform::HeadlessDialogs dialogs{logger};
  NoipClient client{dialogs, logger, NoipConfig{}, [] { return kNow; }};
  std::vector<bool> account_buttons;
  int answered = 0, listed = 0, host_next = 0, complete = 0;
  std::vector<std::string> values;

  void SetUp() override {
    auto& h = client.hooks();
    h.account_buttons = [this](bool on) { account_buttons.push_back(on); };
    h.availability_answered = [this] { ++answered; };
    h.domains_listed = [this] { ++listed; };
    h.host_next_enabled = [this] { ++host_next; };
    h.account_value = [this](std::string_view n, std::string_view v) {
      values.push_back(std::string(n) + "=" + std::string(v));
    };
    h.account_info_complete = [this] { ++complete; };
  }
  void reply(int32_t kind, const std::string& xml) {
    client.set_kind(kind);
    client.handle_reply("HTTP/1.1 200 OK\r\n\r\n" + std::string(kDecl) + "\n" + xml);
  }
};

TEST_F(ClientFixture, CreateAccountErrorsRewritePasswordAndUsernameMessages) {
  reply(kKindCreateAccount,
        "<error><msg>password too short</msg><msg>username taken</msg><msg>Email bad</msg>"
        "</error>");
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0],
            (platform::MessageBoxRecord{
                "invalid password: 6-32 characters, invalid characters: +?%&\n"
                "invalid username: 4-16 characters, only letters and numbers\nEmail bad",
                "ERROR"}));
  EXPECT_EQ(account_buttons, std::vector<bool>{true});
  EXPECT_EQ(client.kind(), kKindCreateAccount);
}

TEST_F(ClientFixture, KindsMoveOnWithTheirAnswers) {
  reply(kKindCreateAccount, "<account><id>1001</id><key>abc</key></account>");
  EXPECT_EQ(client.kind(), kKindAccountCreated);
  EXPECT_EQ(client.user_id(), "1001");
  EXPECT_EQ(client.user_key(), "abc");

  reply(kKindCreateHost, "<host><id>4</id></host>");
  EXPECT_EQ(client.kind(), kKindHostCreated);

  reply(kKindCreateHost, "<error><msg>The host exists.</msg></error>");
  EXPECT_EQ(client.kind(), kKindCreateHost);
  EXPECT_EQ(host_next, 1);
  EXPECT_EQ(dialogs.messages().back(), (platform::MessageBoxRecord{"The host exists.", "ERROR"}));

  reply(kKindCheckUser, "<account><string>abcd</string></account>");
  reply(kKindCheckUser, "<account></account>");
  EXPECT_EQ(client.kind(), kKindCheckUser);
  EXPECT_EQ(answered, 2);
  const auto& m = dialogs.messages();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[m.size() - 2],
            (platform::MessageBoxRecord{"This Username is not available", "ERROR"}));
  EXPECT_EQ(m.back(), (platform::MessageBoxRecord{"This Username is available", "PASS"}));
  EXPECT_TRUE(account_buttons.empty());  // the wizard decides after an availability answer

  // A refused question is no availability answer.
  reply(kKindCheckUser, "<error><msg>Authentication failed</msg></error>");
  EXPECT_EQ(dialogs.messages().back(),
            (platform::MessageBoxRecord{"Authentication failed", "ERROR"}));
}

TEST_F(ClientFixture, AccountInfoCompletesOnlyWithThePostalCode) {
  reply(kKindAccountInfo,
        "<account><email>a@b.c</email><username>abcd</username><firstname>F</firstname>"
        "<lastname>L</lastname></account>");
  EXPECT_EQ(complete, 0);
  EXPECT_EQ(values, (std::vector<std::string>{"email=a@b.c", "username=abcd", "firstname=F",
                                              "lastname=L"}));
  values.clear();
  reply(kKindAccountInfo,
        "<account><username>abcd</username><postal_code>1234</postal_code>"
        "</account>");
  EXPECT_EQ(values, (std::vector<std::string>{"username=abcd", "postal_code=1234"}));
  EXPECT_EQ(complete, 1);
}

TEST_F(ClientFixture, DomainListTakesTheMakersDomainByByteOrder) {
  // The maker's domain is "ddns.tessomar.example".
  struct Case {
    std::vector<std::string> items;
    std::vector<std::string> expected;
  } cases[] = {
      {{"ddns.net", "hopto.org"}, {"ddns.net", "ddns.tessomar.example", "hopto.org"}},
      {{"ddns.net", "a.org"}, {"ddns.net", "a.org"}},  // none sorts after it
      {{"zapto.org"}, {"ddns.tessomar.example", "zapto.org"}},
      {{"ddns.tessomar.example"}, {"ddns.tessomar.example"}},  // equal is not after
      {{"hopto.org", "zapto.org"}, {"ddns.tessomar.example", "hopto.org", "zapto.org"}},
  };
  for (const auto& c : cases) {
    std::string xml = "<domains>";
    for (const auto& i : c.items) xml += "<item>" + i + "</item>";
    reply(kKindListDomains, xml + "</domains>");
    EXPECT_EQ(client.domains(), c.expected) << c.items.front();
  }
  EXPECT_EQ(listed, 5);
  EXPECT_TRUE(dialogs.messages().empty());

  // At most 30 items are read; names are cut to 32 characters.
  std::string many = "<domains><item>" + std::string(50, 'b') + "</item>";
  for (int i = 0; i < 40; ++i) many += "<item>a" + std::to_string(100 + i) + "</item>";
  reply(kKindListDomains, many + "</domains>");
  ASSERT_EQ(client.domains().size(), 30u);
  EXPECT_EQ(client.domains()[0], std::string(32, 'b'));
  EXPECT_EQ(client.domains()[29], "a128");

  reply(kKindListDomains, "<error><msg>Not allowed</msg></error>");
  EXPECT_TRUE(client.domains().empty());
  EXPECT_EQ(dialogs.messages().back(), (platform::MessageBoxRecord{"Not allowed", "ERROR"}));
}

TEST_F(ClientFixture, AnAccountReplyWithoutIdOrMessageStillSaysWhy) {
  reply(kKindCreateAccount, "<account></account>");
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_FALSE(dialogs.messages()[0].text.empty());
  EXPECT_EQ(account_buttons, std::vector<bool>{true});
}

TEST_F(ClientFixture, ReplyWithoutDeclarationHoldsNoElements) {
  client.set_kind(kKindCreateAccount);
  client.handle_reply("HTTP/1.1 200 OK\r\n\r\n<account><id>1001</id><key>k</key></account>");
  EXPECT_EQ(client.kind(), kKindCreateAccount);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].caption, "ERROR");
}

// Over loopback: the request as it leaves, refusals before connecting, the first packet only.
struct WireFixture : ClientFixture {
  LoopbackServer server;
  int64_t now = kNow;  // the client's clock, moved by the tests
  NoipClient wired{dialogs, logger, config(), [this] { return now; }};

  NoipConfig config() {
    NoipConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    return c;
  }
  int accept_within(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const int fd = server.try_accept();
      if (fd >= 0 || std::chrono::steady_clock::now() > end) return fd;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The request goes out once a poll finds the connection made, as the wizard's timer does.
  std::string read_request(int fd) {
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::string(got.begin(), got.end()).find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      EXPECT_EQ(wired.poll_reply(), 0);
      LoopbackServer::read_available(fd, got);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::string(got.begin(), got.end());
  }
  bool poll_within(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (wired.poll_reply()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(WireFixture, AReplyInSeveralPacketsIsReadWhole) {
  wired.set_kind(kKindListDomains);
  ASSERT_EQ(wired.start_request(1), 1);
  const int fd = accept_within(std::chrono::seconds(20));
  ASSERT_GE(fd, 0);
  const std::string request = read_request(fd);
  EXPECT_EQ(request.rfind("GET /v2/oem/dns/domains.xml HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Authorization: NOIP CLI-731542:"), std::string::npos);

  EXPECT_EQ(wired.poll_reply(), 0);  // nothing there yet, and no waiting
  const std::string body =
      std::string(kDecl) + "<domains><item>ddns.net</item><item>zapto.org</item></domains>";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body.substr(0, 40);
  ASSERT_TRUE(LoopbackServer::write_all(fd, head.data(), head.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(wired.poll_reply(), 0) << "half a reply is waited for";
  const std::string rest = body.substr(40);
  ASSERT_TRUE(LoopbackServer::write_all(fd, rest.data(), rest.size()));
  ASSERT_TRUE(poll_within(std::chrono::seconds(20)));
  EXPECT_EQ(wired.domains(),
            (std::vector<std::string>{"ddns.net", "ddns.tessomar.example", "zapto.org"}));
  EXPECT_EQ(wired.poll_reply(), 0);  // the socket was closed after the reply
  LoopbackServer::close_fd(fd);
}

TEST_F(WireFixture, HostileRepliesAreConnectionFailuresWithTheirCause) {
  struct Case {
    const char* what;
    std::string reply;  // what the service sends, then it closes; kSilent: nothing at all
    const char* cause;
  };
  const std::string kSilent = "(silent)";
  wired.hooks() = client.hooks();
  const Case cases[] = {
      {"a web server's 404 page",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>gone</html>",
       "HTTP/1.1 404 Not Found"},
      {"closed without a word", "", "closed without a reply"},
      {"garbage", "\x01\x02 garbage \xFF", "neither HTTP nor"},
      {"a silent service", kSilent, "no reply within 20 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.clear_messages();
    answered = 0;
    account_buttons.clear();
    now = kNow;
    wired.set_kind(kKindCheckUser);
    wired.fields().username = "camuser";
    ASSERT_EQ(wired.start_request(0), 1);
    const int fd = accept_within(std::chrono::seconds(20));
    ASSERT_GE(fd, 0);
    read_request(fd);
    if (c.reply == kSilent) {
      EXPECT_EQ(wired.poll_reply(), 0);
      now += kReplyTimeoutSeconds;  // the wait is bounded by the client's own clock
    } else {
      LoopbackServer::write_all(fd, c.reply.data(), c.reply.size());
      LoopbackServer::close_fd(fd);
    }
    ASSERT_TRUE(poll_within(std::chrono::seconds(20)));
    if (c.reply == kSilent) LoopbackServer::close_fd(fd);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].caption, "ERROR");
    EXPECT_NE(dialogs.messages()[0].text.find("can not connect to no-ip server"),
              std::string::npos);
    EXPECT_NE(dialogs.messages()[0].text.find(c.cause), std::string::npos)
        << dialogs.messages()[0].text;
    EXPECT_EQ(answered, 0) << "no availability claimed";
    EXPECT_EQ(account_buttons, (std::vector<bool>{false, true})) << "Check can be pressed again";
  }
}

TEST_F(WireFixture, RefusedValuesAreNeverSent) {
  wired.set_kind(kKindCreateHost);
  wired.fields() = NoipFields{};
  wired.fields().host = "cam";
  wired.fields().domain = "ddns.net";
  wired.fields().ip = "10.0.0.1\r\nX-Evil: 1";
  EXPECT_EQ(wired.start_request(0), 0);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_NE(dialogs.messages()[0].text.find("IP address"), std::string::npos);
  EXPECT_EQ(server.try_accept(), -1);  // no connection was made
  EXPECT_TRUE(wired.full_host().empty());
}

// A client of its own configuration, polled as the wizard's timer polls it.
struct ConnectFixture : ClientFixture {
  int64_t now = kNow;
  std::unique_ptr<NoipClient> made;

  NoipClient& make(NoipConfig config) {
    made = std::make_unique<NoipClient>(dialogs, logger, std::move(config), [this] { return now; });
    made->hooks() = client.hooks();
    return *made;
  }
  bool poll_within(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (made->poll_reply()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(ConnectFixture, RefusedConnectIsShownWithItsCauseAndTheKindKept) {
  int port = 0;
  {
    LoopbackServer gone;  // a port nobody listens on once it closes
    port = gone.port();
  }
  NoipConfig config;
  config.host = "127.0.0.1";
  config.port = port;
  NoipClient& c = make(config);
  c.set_kind(kKindListDomains);
  EXPECT_EQ(c.start_request(0), 1);
  ASSERT_TRUE(poll_within(std::chrono::seconds(20)));
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].text,
            "can not connect to no-ip server: cannot connect to "
            "127.0.0.1:" +
                std::to_string(port) + ": Connection refused");
  EXPECT_EQ(c.kind(), kKindListDomains);
  EXPECT_FALSE(c.connecting());
  EXPECT_EQ(c.poll_reply(), 0);
}

// A one-connection service on the IPv6 loopback that answers the availability question.
struct Ipv6Service {
  int listen_fd = -1;
  int port = 0;
  Ipv6Service() {
    listen_fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof a;
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd, 4) != 0 ||
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      return;
    }
    port = ntohs(a.sin6_port);
  }
  ~Ipv6Service() {
    if (listen_fd >= 0) ::close(listen_fd);
  }
  int try_accept() const {
    return ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  }
};

TEST_F(ConnectFixture, TheServiceIsReachedOverIpv6AndPastAnAddressThatRefuses) {
  if (!testsupport::ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  Ipv6Service service;
  ASSERT_GT(service.port, 0);
  int refusing = 0;
  {
    LoopbackServer gone;
    refusing = gone.port();
  }
  struct Case {
    const char* what;
    std::string host;
    bool refusing_first;  // the resolver gives 127.0.0.1:<closed port> before [::1]
  };
  const Case cases[] = {
      {"an IPv6 literal", "[::1]", false},
      {"a name whose IPv4 address refuses", "noip.test", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    dialogs.clear_messages();
    answered = 0;
    NoipConfig config;
    config.host = k.host;
    config.port = service.port;
    if (k.refusing_first) {
      config.resolver = [refusing](const std::string&, int port,
                                   std::vector<platform::SocketAddress>& out) {
        out = {testsupport::loopback_address(AF_INET, refusing),
               testsupport::loopback_address(AF_INET6, port)};
        return true;
      };
    }
    NoipClient& c = make(config);
    c.set_kind(kKindCheckUser);
    c.fields().username = "camuser";
    ASSERT_EQ(c.start_request(0), 1);
    int fd = -1;
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::string(got.begin(), got.end()).find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      ASSERT_EQ(c.poll_reply(), 0)
          << (dialogs.messages().empty() ? "" : dialogs.messages()[0].text);
      if (fd < 0) fd = service.try_accept();
      if (fd >= 0) LoopbackServer::read_available(fd, got);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(fd, 0);
    const std::string request(got.begin(), got.end());
    EXPECT_EQ(request.rfind("GET /v2/oem/accounts.xml?mode=exists&user=camuser HTTP/1.1\r\n", 0),
              0u)
        << request;
    EXPECT_NE(request.find("Host: " + k.host + "\r\n"), std::string::npos) << request;
    const std::string reply = "HTTP/1.1 200 OK\r\n\r\n" + std::string(kDecl) + "<account/>";
    LoopbackServer::write_all(fd, reply.data(), reply.size());
    LoopbackServer::close_fd(fd);
    ASSERT_TRUE(poll_within(std::chrono::seconds(20)));
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(dialogs.messages(),
              (std::vector<platform::MessageBoxRecord>{{"This Username is available", "PASS"}}));
  }
}

TEST_F(ConnectFixture, AHangingNameLookupNeitherBlocksNorOutlivesTheConnectTimeOut) {
  LoopbackServer server;
  // The lookup hangs until released (at the latest after a minute, so that a client that
  // waits for it fails the test instead of hanging it).
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  NoipConfig config;
  config.host = "slow.example";
  config.port = server.port();
  config.resolver = [released](const std::string&, int port,
                               std::vector<platform::SocketAddress>& out) {
    if (released.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return false;
    out = {testsupport::loopback_address(AF_INET, port)};
    return true;
  };
  NoipClient& c = make(config);
  c.set_kind(kKindCheckUser);
  c.fields().username = "camuser";
  ASSERT_EQ(c.start_request(0), 1);
  EXPECT_EQ(released.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "start_request returned only after the lookup";
  for (int tick = 0; tick < 5; ++tick) {
    EXPECT_EQ(c.poll_reply(), 0);  // the timer keeps ticking meanwhile
    EXPECT_TRUE(c.connecting());
  }
  EXPECT_TRUE(dialogs.messages().empty());
  now += kConnectTimeoutSeconds;  // the wait is bounded by the client's own clock
  EXPECT_EQ(c.poll_reply(), 1);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].text,
            "can not connect to no-ip server: no connection to slow.example within 20 s");
  EXPECT_EQ(account_buttons, (std::vector<bool>{false, true})) << "Check can be pressed again";
  EXPECT_EQ(answered, 0);
  EXPECT_FALSE(c.connecting());

  // The lookup ends late: its connection is closed unused, nothing is sent and nothing said.
  release->set_value();
  int fd = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fd < 0 && std::chrono::steady_clock::now() < end) {
    fd = server.try_accept();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> got;
  while (LoopbackServer::read_available(fd, got) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(got.empty()) << std::string(got.begin(), got.end());
  EXPECT_EQ(c.poll_reply(), 0);
  EXPECT_EQ(dialogs.messages().size(), 1u);
  LoopbackServer::close_fd(fd);
}

}  // namespace
}  // namespace tessomar::ddns
