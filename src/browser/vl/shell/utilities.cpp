#include "shell/utilities.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "velmcrypto/src/base64.h"
#include "velmora_common_lib/src/strings/url_encode.h"

namespace com::velmora::client::ui {

namespace fs = std::filesystem;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kRandomAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
constexpr size_t kDigestStep = 64 * 1024;

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

// Reads up to `length` bytes, going on after interruptions and short reads; -1 on an error.
ssize_t ReadFully(int fd, char* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, buffer + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The standard string-to-number conversion's rules, with the whole text consumed.
template <typename Number>
std::optional<Number> ParseWhole(const std::string& text, Number max) {
  if (text.find('-') != std::string::npos) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(begin, &end, 10);
  if (end == begin || errno == ERANGE) return std::nullopt;  // no digits, or overflow
  if (static_cast<size_t>(end - begin) != text.size()) return std::nullopt;
  if (value > static_cast<unsigned long long>(max)) return std::nullopt;
  return static_cast<Number>(value);
}

int32_t MemberInt32(const nlohmann::json& object, const char* name) {
  const nlohmann::json& member = object.at(name);
  if (auto value = JsonToInt32(member)) return *value;
  throw nlohmann::json::type_error::create(302, std::string("type must be a 32-bit number, but is ") + member.type_name(), &member);
}

void RequireObject(const nlohmann::json& value) {
  if (!value.is_object())
    throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + value.type_name(), &value);
}

}  // namespace

int GetProcessType(const cef::Command_Line& command_line) {
  if (!command_line.has_switch("type")) return 0;
  const std::string type = command_line.switch_value("type");
  if (type == "renderer") return 1;
  if (type == "zygote") return 2;
  return 3;
}

std::optional<int32_t> ParseNonNegativeInt(const std::string& text) {
  return ParseWhole<int32_t>(text, std::numeric_limits<int32_t>::max());
}

std::optional<uint16_t> ParsePort(const std::string& text) {
  return ParseWhole<uint16_t>(text, std::numeric_limits<uint16_t>::max());
}

std::optional<uint16_t> ParsePort(const char* text, size_t length) {
  return ParsePort(std::string(text ? text : "", text ? length : 0));
}

std::vector<std::string_view> SplitString(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  size_t position = 0;
  while (true) {
    const size_t found = separator.empty() ? std::string_view::npos : text.find(separator, position);
    if (found == std::string_view::npos) {
      pieces.push_back(text.substr(position));
      return pieces;
    }
    pieces.push_back(text.substr(position, found - position));
    position = found + separator.size();
  }
}

size_t ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) return 0;
  size_t count = 0;
  size_t position = 0;
  while ((position = text.find(pattern, position)) != std::string::npos) {
    text.replace(position, pattern.size(), replacement);
    position += replacement.size();
    ++count;
  }
  return count;
}

std::string UrlEncodePath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  bool first = true;
  for (std::string_view segment : SplitString(path, "/")) {
    if (!first) out.push_back('/');
    first = false;
    // The common encoder keeps "~", which a path segment here writes encoded.
    std::string encoded = strings::url_encode(std::string(segment));
    ReplaceAll(encoded, "~", "%7E");
    out += encoded;
  }
  return out;
}

std::string HexEncode(const uint8_t* data, size_t length) {
  std::string out(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = kHexDigits[data[i] >> 4];
    out[2 * i + 1] = kHexDigits[data[i] & 0x0F];
  }
  return out;
}

std::string HexEncode(const std::vector<uint8_t>& bytes) { return HexEncode(bytes.data(), bytes.size()); }

std::string Base64Encode(const uint8_t* data, size_t length) {
  std::string out(velmcrypto::base64_encoded_size(length), '\0');
  const size_t written =
      velmcrypto::base64_encode(data, length, reinterpret_cast<uint8_t*>(out.data()), out.size());
  out.resize(written);
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  return Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Base64Decode(const char* text, size_t length) {
  if (!text) return {};
  std::string out(velmcrypto::base64_encoded_size(length), '\0');
  const size_t decoded = velmcrypto::base64_decode(reinterpret_cast<const uint8_t*>(text), length,
                                                   reinterpret_cast<uint8_t*>(out.data()), out.size());
  out.resize(decoded);
  return out;
}

std::vector<uint8_t> Base64DecodeToBytes(const std::string& text) {
  const std::string bytes = Base64Decode(text.data(), text.size());
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string ReadFileContents(std::string_view source, size_t limit) {
  if (source.size() > 4 && source.substr(0, 5) == "data:") {
    const size_t slash = source.find('/');
    const size_t marker = source.find(";base64,");
    const size_t comma = source.find(',');
    if (slash == std::string_view::npos || marker == std::string_view::npos || comma == std::string_view::npos ||
        slash > marker || comma != marker + 7)
      throw std::invalid_argument("failed to read file");
    const std::string_view payload = source.substr(comma + 1);
    if (limit / 3 * 4 < payload.size()) throw std::invalid_argument("file too large");
    std::string bytes = Base64Decode(payload.data(), payload.size());
    if (bytes.size() > limit) throw std::invalid_argument("file too large");
    return bytes;
  }
  const std::string path(source);
  Fd fd(path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw std::invalid_argument("invalid file path");
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw std::invalid_argument("failed to read file");
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size > limit) throw std::invalid_argument("file too large");
  std::string bytes(static_cast<size_t>(size), '\0');
  if (ReadFully(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::invalid_argument("failed to read file");
  return bytes;
}

std::string ReadRegularFileContents(const std::string& source, size_t limit) {
  if (source.rfind("data:", 0) == 0) return ReadFileContents(source, limit);
  Fd fd(source.empty() ? -1 : ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw std::invalid_argument("invalid file path");
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw std::invalid_argument("failed to read file");
  // The file just checked, opened again through its descriptor: the same file, whatever the path names now.
  return ReadFileContents("/proc/self/fd/" + std::to_string(fd.get()), limit);
}

std::string GenerateRandomString(int32_t length) {
  if (length <= 0) return {};
  static std::mutex mutex;
  static std::minstd_rand generator = [] {
    std::random_device device("/dev/urandom");
    auto seed = static_cast<std::minstd_rand::result_type>(device() % std::minstd_rand::modulus);
    return std::minstd_rand(seed == 0 ? 1 : seed);
  }();
  std::uniform_int_distribution<int> pick(0, 61);
  std::string out(static_cast<size_t>(length), '\0');
  std::lock_guard lock(mutex);
  for (auto& c : out) c = kRandomAlphabet[pick(generator)];
  return out;
}

std::optional<std::vector<uint8_t>> FinishSha2Digest(velmcrypto::sha2::Sha2::Impl& digest) {
  auto [bytes, length] = digest.finish();
  if (!bytes || length == 0) return std::nullopt;
  return std::vector<uint8_t>(bytes.get(), bytes.get() + length);
}

std::string Sha512FileHex(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  // OpenSSL's SHA-512: every web-UI request hashes its whole file, the script bundle included.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha512(), nullptr) != 1) return {};
  std::vector<char> buffer(kDigestStep);
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(n)) != 1) return {};
  }
  uint8_t bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.get(), bytes, &length) != 1) return {};
  return HexEncode(bytes, length);
}

std::optional<int32_t> JsonToInt32(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::number_integer: return static_cast<int32_t>(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return static_cast<int32_t>(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float: {
      const double d = std::trunc(value.get<double>());
      if (!std::isfinite(d) || d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max())
        return std::nullopt;
      return static_cast<int32_t>(d);
    }
    default: return std::nullopt;
  }
}

nlohmann::json RectToJson(const cef::Rect& rect) {
  return {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

cef::Rect RectFromJson(const nlohmann::json& value) {
  RequireObject(value);
  return cef::Rect{MemberInt32(value, "x"), MemberInt32(value, "y"), MemberInt32(value, "width"),
                   MemberInt32(value, "height")};
}

nlohmann::json PointToJson(const cef::Point& point) { return {{"x", point.x}, {"y", point.y}}; }

cef::Point PointFromJson(const nlohmann::json& value) {
  RequireObject(value);
  return cef::Point{MemberInt32(value, "x"), MemberInt32(value, "y")};
}

bool WriteFileReplacing(const fs::path& file, std::string_view content, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  // The new file gets the old one's permissions, or the usual ones of a new file.
  mode_t mode = 0666;
  struct stat info {};
  const bool existed = ::stat(file.c_str(), &info) == 0;
  if (existed) mode = info.st_mode & 07777;
  fs::path temporary;
  int raw = -1;
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temporary = file;
    temporary += "." + GenerateRandomString(10) + ".tmp";
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return fail("cannot create " + temporary.string());
  Fd fd(raw);
  if (existed) ::fchmod(fd.get(), mode);  // the umask must not widen or narrow what the user chose
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const bool ok = fail("cannot write " + temporary.string());
      ::unlink(temporary.c_str());
      return ok;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    const bool ok = fail("cannot write " + temporary.string());
    ::unlink(temporary.c_str());
    return ok;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const bool ok = fail("cannot replace " + file.string());
    ::unlink(temporary.c_str());
    return ok;
  }
  return true;
}

void CreatePrivateFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

void NarrowToPrivate(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && (info.st_mode & 077) != 0) ::chmod(file.c_str(), info.st_mode & 07700);
}

ChildSpawnAttributes::ChildSpawnAttributes() {
  posix_spawnattr_init(&m_attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&m_attributes, &defaults);
  posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGDEF);
}

ChildSpawnAttributes::~ChildSpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }

}  // namespace com::velmora::client::ui
