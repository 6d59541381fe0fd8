#include "ddns/noip_client.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

namespace tessomar::ddns {

namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\"?>";
constexpr std::string_view kContentType = "application/x-www-form-urlencoded";
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr size_t kDomainNameMax = 32;
constexpr int kDomainItemsRead = 30;

std::string base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(size));
  out.resize(size_t(std::max(n, 0)));
  return out;
}

std::string cut(std::string_view value, size_t max) {
  return std::string(value.substr(0, std::min(value.size(), max)));
}

}  // namespace

std::string noip_date_text(int64_t unix_seconds) {
  const time_t t = time_t(unix_seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d +0000", kDayNames[tm.tm_wday % 7],
                tm.tm_mday, kMonthNames[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

std::string noip_text_to_sign(std::string_view method, std::string_view content_md5,
                              std::string_view date, std::string_view path) {
  std::string text(method);
  if (method == "GET") {
    text += "\n\n\n";
  } else {
    text += '\n';
    text += kContentType;
    text += '\n';
    text += content_md5;
    text += '\n';
  }
  text += date;
  text += '\n';
  text += path;
  return text;
}

std::string noip_content_md5(std::string_view body) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  unsigned int size = 0;
  EVP_Digest(body.data(), body.size(), digest, &size, EVP_md5(), nullptr);
  return base64(digest, size);
}

std::string noip_signature(std::string_view key, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &size);
  return base64(mac, size);
}

std::string noip_build_request(const NoipConfig& config, std::string_view client_id,
                               std::string_view client_key, std::string_view method,
                               std::string_view path, std::string_view body,
                               std::string_view date) {
  const bool get = method == "GET";
  const std::string md5 = body.empty() ? std::string() : noip_content_md5(body);
  std::string r;
  r.reserve(512 + body.size());
  r.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  r.append("User-Agent: No-IP Rest Client/1.0 (PHP)\r\n");
  r.append("Host: ").append(config.host).append("\r\n");
  r.append("Accept: */*\r\n");
  r.append("Date: ").append(date).append("\r\n");
  if (!get) {
    if (!body.empty()) {
      r.append("Content-MD5: ").append(md5).append("\r\n");
      r.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    r.append("Content-Type: ").append(kContentType).append("\r\n");
  }
  r.append("Authorization: NOIP ")
      .append(client_id)
      .append(":")
      .append(noip_signature(client_key, noip_text_to_sign(method, md5, date, path)))
      .append("\r\n\r\n");
  r.append(body);
  return r;
}

NoipReplyReader::NoipReplyReader(std::string_view reply) {
  const size_t at = reply.find(kXmlDeclaration);
  if (at != std::string_view::npos) text_ = reply.substr(at + kXmlDeclaration.size());
}

bool NoipReplyReader::next(std::string_view name, std::string& value) {
  if (name.empty() || text_.empty()) return false;
  std::string tag(name);
  tag += '>';
  const size_t open = text_.find(tag, pos_);
  if (open == std::string_view::npos) return false;
  const size_t start = open + tag.size();
  const size_t close = text_.find(tag, start);
  // An element that is never closed has no value.
  if (close == std::string_view::npos) return false;
  const size_t end = close >= start + 2 ? close - 2 : start;
  value = cut(text_.substr(start, end - start), kNoipValueMax);
  pos_ = close + tag.size();
  return true;
}

std::string noip_refused_value(std::string_view field, std::string_view value) {
  if (value.find_first_of("&=\r\n") == std::string_view::npos) return {};
  return "The " + std::string(field) +
         " must not contain '&', '=' or line breaks: they cannot be sent to the no-ip server.";
}

struct NoipClient::Sockets {
  int fds[2] = {-1, -1};
  int in_use = 0;
  std::array<char, kNoipBufferSize> reply{};
  // Bytes of the reply so far (a reply may come in more than one packet) and when the
  // request went out.
  size_t received = 0;
  int64_t sent_at = 0;
};

std::string noip_reply_problem(std::string_view reply) {
  if (reply.empty()) return "the connection closed without a reply";
  if (reply.find("<?xml version=\"1.0\"?>") != std::string_view::npos) return {};
  if (!reply.starts_with("HTTP/1.")) return "the reply is neither HTTP nor the service's XML";
  const std::string_view status = reply.substr(0, reply.find_first_of("\r\n"));
  return "the reply holds no XML (" + std::string(status.substr(0, 80)) + ")";
}

bool noip_reply_complete(std::string_view reply) {
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  const std::string_view headers = reply.substr(0, end);
  size_t at = 0;
  while ((at = headers.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    std::string_view line = headers.substr(at, headers.find("\r\n", at) - at);
    constexpr std::string_view kLength = "content-length:";
    if (line.size() < kLength.size()) continue;
    std::string name(line.substr(0, kLength.size()));
    for (char& ch : name) ch = char(std::tolower(uint8_t(ch)));
    if (name != kLength) continue;
    size_t length = 0;
    for (char ch : line.substr(kLength.size())) {
      if (ch >= '0' && ch <= '9')
        length = std::min<size_t>(length * 10 + size_t(ch - '0'), 1 << 20);
    }
    return reply.size() - (end + 4) >= length;
  }
  return false;  // without a length the reply ends when the service closes
}

NoipClient::NoipClient(platform::Dialogs& dialogs, const platform::Logger& logger,
                       NoipConfig config, std::function<int64_t()> unix_now)
    : dialogs_(dialogs),
      logger_(logger),
      config_(std::move(config)),
      unix_now_(std::move(unix_now)),
      sockets_(std::make_unique<Sockets>()) {}

NoipClient::~NoipClient() {
  abandon_connect();
  close_socket(0);
  close_socket(1);
}

void NoipClient::close_socket(int index) {
  int& fd = sockets_->fds[index];
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A connect under way on its thread; the thread and the client share it.
struct NoipClient::Connect {
  std::mutex mutex;
  bool done = false;
  bool abandoned = false;
  int fd = -1;
  std::string error;
};

namespace {

std::string error_text(int code) { return std::generic_category().message(code); }

// Looks the name up and connects to its addresses in turn, all within the connect time-out;
// runs on a thread of its own. The socket is left in blocking mode.
void connect_any(const std::shared_ptr<NoipClient::Connect>& state, const NoipConfig& config) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kConnectTimeoutSeconds);
  std::vector<platform::SocketAddress> addresses;
  const bool resolved = config.resolver
                            ? config.resolver(config.host, config.port, addresses)
                            : platform::resolve_stream(config.host, config.port, addresses);
  int fd = -1;
  std::string error = "cannot resolve " + config.host;
  for (const platform::SocketAddress& a : resolved ? addresses : decltype(addresses){}) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error = "no connection within " + std::to_string(kConnectTimeoutSeconds) + " s";
      break;
    }
    fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int code = fd < 0 ? errno : 0;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0) {
      code = errno;
      if (code == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        code = ETIMEDOUT;
        if (::poll(&p, 1, int(left.count())) == 1) {
          // Ready also means refused: the pending error tells which.
          socklen_t size = sizeof code;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
        }
      }
    }
    if (code == 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
      break;
    }
    error = "cannot connect to " + platform::address_text(a) + ": " + error_text(code);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::lock_guard lock(state->mutex);
  state->done = true;
  if (state->abandoned) {
    if (fd >= 0) ::close(fd);
    return;
  }
  state->fd = fd;
  state->error = std::move(error);
}

}  // namespace

bool NoipClient::refuse_fields(
    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [field, value] : values) {
    const std::string why = noip_refused_value(field, value);
    if (!why.empty()) {
      logger_.warning("no-ip: " + why);
      dialogs_.message_box(why, "ERROR");
      return true;
    }
  }
  return false;
}

int NoipClient::start_request(int socket_index) {
  if (socket_index < 0 || socket_index > 1) return 0;
  const NoipFields& f = fields_;
  // Values go into the request as typed; those that would break it are refused first.
  switch (kind_) {
    case kKindCreateAccount:
      if (refuse_fields({{"username", f.username},
                         {"email", f.email},
                         {"password", f.password},
                         {"firstname", f.firstname},
                         {"lastname", f.lastname},
                         {"postal code", f.postal_code}}))
        return 0;
      break;
    case kKindCheckUser:
      if (refuse_fields({{"username", f.username}})) return 0;
      break;
    case kKindAccountInfo:
      if (refuse_fields({{"user id", user_id_}})) return 0;
      break;
    case kKindCreateHost:
      if (refuse_fields({{"host name", f.host}, {"domain", f.domain}, {"IP address", f.ip}}))
        return 0;
      break;
    case kKindListDomains:
      break;
    default:
      return 0;
  }

  std::string request;
  switch (kind_) {
    case kKindCreateAccount: {
      saved_user_ = f.username;
      saved_password_ = f.password;
      const std::string body = "username=" + f.username + "&email=" + f.email +
                               "&password=" + f.password + "&firstname=" + f.firstname +
                               "&lastname=" + f.lastname + "&postal_code=" + f.postal_code;
      request = build_request("POST", "/v2/oem/accounts.xml", body, false);
      break;
    }
    case kKindCheckUser:
      request =
          build_request("GET", "/v2/oem/accounts.xml?mode=exists&user=" + f.username, {}, false);
      break;
    case kKindAccountInfo:
      request = build_request("GET", "/v2/oem/accounts/" + user_id_ + ".xml", {}, true);
      break;
    case kKindListDomains:
      request = build_request("GET", "/v2/oem/dns/domains.xml", {}, false);
      break;
    case kKindCreateHost:
      full_host_ = f.host + "." + f.domain;
      request = build_request("POST", "/v2/oem/dns/hosts.xml",
                              "host=" + f.host + "&domain=" + f.domain + "&ip=" + f.ip, true);
      break;
    default:
      break;
  }

  abandon_connect();
  close_socket(0);
  close_socket(1);
  sockets_->in_use = socket_index;
  sockets_->received = 0;
  pending_request_ = std::move(request);
  connect_started_ = unix_now_ ? unix_now_() : int64_t(std::time(nullptr));
  if (kind_ == kKindCreateAccount || kind_ == kKindCheckUser) {
    if (hooks_.account_buttons) hooks_.account_buttons(false);
  }
  connect_ = std::make_shared<Connect>();
  try {
    std::thread([state = connect_, config = config_] { connect_any(state, config); }).detach();
  } catch (const std::system_error& e) {
    connect_.reset();
    request_failed(std::string("no thread to connect on: ") + e.what());
    return 0;
  }
  return 1;
}

bool NoipClient::connecting() const { return connect_ != nullptr; }

void NoipClient::abandon_connect() {
  if (!connect_) return;
  std::lock_guard lock(connect_->mutex);
  connect_->abandoned = true;
  if (connect_->fd >= 0) ::close(connect_->fd);
  connect_->fd = -1;
  connect_.reset();
}

int NoipClient::poll_connect() {
  if (!connect_) return 0;
  int fd = -1;
  std::string error;
  {
    std::lock_guard lock(connect_->mutex);
    if (connect_->done) {
      fd = std::exchange(connect_->fd, -1);
      error = connect_->error;
    }
  }
  const int64_t now = unix_now_ ? unix_now_() : int64_t(std::time(nullptr));
  if (fd < 0 && error.empty()) {
    if (now - connect_started_ < kConnectTimeoutSeconds) return 0;
    abandon_connect();
    request_failed("no connection to " + config_.host + " within " +
                   std::to_string(kConnectTimeoutSeconds) + " s");
    return 1;
  }
  connect_.reset();
  if (fd < 0) {
    request_failed(error);
    return 1;
  }
  sockets_->fds[sockets_->in_use] = fd;
  sockets_->sent_at = now;
  send_request(pending_request_);
  pending_request_.clear();
  return 0;
}

std::string NoipClient::build_request(std::string_view method, std::string_view path,
                                      std::string_view body, bool user_credentials) {
  const std::string& id = user_credentials ? user_id_ : config_.client_id;
  const std::string& key = user_credentials ? user_key_ : config_.client_key;
  const std::string date = noip_date_text(unix_now_ ? unix_now_() : int64_t(std::time(nullptr)));
  std::string request = noip_build_request(config_, id, key, method, path, body, date);
  if (request.size() > kNoipBufferSize) {
    logger_.warning("no-ip: the request is longer than " + std::to_string(kNoipBufferSize) +
                    " bytes");
  }
  return request;
}

bool NoipClient::send_request(const std::string& request) {
  const int fd = sockets_->fds[sockets_->in_use];
  const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (sent != ssize_t(request.size())) {
    logger_.warning("no-ip: the request was not sent whole");
    return false;
  }
  return true;
}

int NoipClient::poll_reply() {
  if (poll_connect()) return 1;
  const int index = sockets_->in_use;
  const int fd = sockets_->fds[index];
  if (fd < 0) return 0;
  Sockets& s = *sockets_;
  // Take what has arrived; the reply is whole when its length is in, the service closed or
  // the buffer is full.
  bool ended = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) break;
    const ssize_t n = ::recv(fd, s.reply.data() + s.received, s.reply.size() - s.received, 0);
    if (n <= 0) {
      ended = true;
      break;
    }
    s.received += size_t(n);
    if (s.received == s.reply.size()) break;
  }
  const std::string_view reply(s.reply.data(), s.received);
  if (!ended && s.received < s.reply.size() && !noip_reply_complete(reply)) {
    const int64_t now = unix_now_ ? unix_now_() : int64_t(std::time(nullptr));
    if (now - s.sent_at < kReplyTimeoutSeconds) return 0;
    close_socket(index);
    request_failed("no reply within " + std::to_string(kReplyTimeoutSeconds) + " s");
    return 1;
  }
  close_socket(index);
  s.received = 0;
  handle_reply(reply);
  return 1;
}

void NoipClient::request_failed(const std::string& cause) {
  logger_.warning("no-ip: " + cause);
  dialogs_.message_box("can not connect to no-ip server: " + cause, "ERROR");
  switch (kind_) {
    case kKindCreateAccount:
    case kKindCheckUser:
      if (hooks_.account_buttons) hooks_.account_buttons(true);
      break;
    case kKindCreateHost:
      if (hooks_.host_next_enabled) hooks_.host_next_enabled();
      break;
    case kKindListDomains:
      if (hooks_.domains_failed) hooks_.domains_failed();
      break;
    default:
      break;
  }
}

void NoipClient::handle_create_account(NoipReplyReader& reader) {
  std::string value;
  if (reader.next("id", value)) {
    user_id_ = value;
    user_key_.clear();
    if (reader.next("key", value)) user_key_ = value;
    kind_ = kKindAccountCreated;
    return;
  }
  std::string text;
  while (reader.next("msg", value)) {
    if (value.find("password") != std::string::npos) {
      value = "invalid password: 6-32 characters, invalid characters: +?%&";
    } else if (value.find("username") != std::string::npos) {
      value = "invalid username: 4-16 characters, only letters and numbers";
    }
    if (!text.empty()) text += '\n';
    text += value;
  }
  if (text.empty()) text = "the no-ip server did not create the account and gave no reason";
  dialogs_.message_box(text, "ERROR");
  if (hooks_.account_buttons) hooks_.account_buttons(true);
}

void NoipClient::handle_list_domains(NoipReplyReader& reader) {
  domains_.clear();
  std::string value;
  bool maker_placed = false;
  for (int i = 0; i < kDomainItemsRead && reader.next("item", value); ++i) {
    std::string name = cut(value, kDomainNameMax);
    if (!maker_placed && name > config_.maker_domain) {
      domains_.push_back(config_.maker_domain);
      maker_placed = true;
    }
    domains_.push_back(std::move(name));
  }
  if (!domains_.empty()) {
    if (hooks_.domains_listed) hooks_.domains_listed();
    return;
  }
  if (!reader.next("msg", value)) value = "no domain list in the no-ip server's answer";
  dialogs_.message_box(value, "ERROR");
  if (hooks_.domains_failed) hooks_.domains_failed();
}

void NoipClient::handle_reply(std::string_view reply) {
  // Anything but the service's XML (a web server's error page, a closed connection, garbage)
  // is no answer: it says nothing about the user name, the account or the host.
  if (const std::string problem = noip_reply_problem(reply); !problem.empty()) {
    request_failed(problem);
    return;
  }
  NoipReplyReader reader(reply);
  std::string value;
  switch (kind_) {
    case kKindCreateAccount:
      handle_create_account(reader);
      break;
    case kKindCheckUser:
      if (reader.next("string", value)) {
        dialogs_.message_box("This Username is not available", "ERROR");
      } else if (NoipReplyReader(reply).next("msg", value)) {
        // A refusal (a bad signature, say) is not an availability answer.
        dialogs_.message_box(value, "ERROR");
      } else {
        dialogs_.message_box("This Username is available", "PASS");
      }
      if (hooks_.availability_answered) hooks_.availability_answered();
      break;
    case kKindListDomains:
      handle_list_domains(reader);
      break;
    case kKindCreateHost:
      if (reader.next("id", value)) {
        kind_ = kKindHostCreated;
      } else {
        if (!reader.next("msg", value)) value = "no answer from the no-ip server";
        dialogs_.message_box(value, "ERROR");
        if (hooks_.host_next_enabled) hooks_.host_next_enabled();
      }
      break;
    case kKindAccountInfo: {
      bool postal_code = false;
      for (std::string_view name : {"email", "username", "firstname", "lastname", "postal_code"}) {
        if (!reader.next(name, value)) continue;
        if (hooks_.account_value) hooks_.account_value(name, value);
        postal_code = name == "postal_code";
      }
      if (postal_code && hooks_.account_info_complete) hooks_.account_info_complete();
      // A refusal would otherwise leave the wizard waiting without a word.
      if (!postal_code && NoipReplyReader(reply).next("msg", value)) {
        dialogs_.message_box(value, "ERROR");
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace tessomar::ddns
